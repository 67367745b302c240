#include "BrokerProcess.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

std::string contents(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitForText(const fs::path& file, const std::string& text, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (contents(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The JSON payloads mosquitto_sub -v printed for `topic`, in order.
std::vector<nlohmann::json> messagesOn(const std::string& printed, const std::string& topic)
{
    std::vector<nlohmann::json> out;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(topic + " ", 0) == 0)
            out.push_back(nlohmann::json::parse(line.substr(topic.size() + 1), nullptr, false));
    return out;
}

} // namespace

// `veyla-tool proctor` with PulseAudio, a TLS mosquitto and the companion device: a tone sets
// the microphone's baseline and noise opens an episode whose clip reaches veyla-devserver;
// the phone's minimized and dark reports (mosquitto_pub) become alerts to the instructor and
// the instructor's stream switch starts the stream and sends a control message to the phone,
// both read back from the broker with mosquitto_sub; the end tells the phone the exam is over.
TEST(ProctorTool, SendsTheMicrophoneClipAndTalksToTheInstructorThroughTheBroker)
{
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir tmp;
    const fs::path certs = tmp / "certs";
    ASSERT_TRUE(BrokerProcess::makeCertificates(certs));
    BrokerProcess broker(tmp / "broker", certs);
    broker.start();
    XDisplay display(1280, 800, true);
    ASSERT_TRUE(display.ready());
    DevServerOptions serverOptions;
    serverOptions.events = nlohmann::json{{"events", nlohmann::json::array({nlohmann::json{
                                                         {"code", "PROCTOR-2"}, {"trial", true}, {"duration", 30}, {"eve_name", "Heard"}}})}};
    DevServer server(serverOptions);

    const fs::path tone = tmp / "tone.wav", noise = tmp / "noise.wav", video = tmp / "student.mp4";
    ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", tone.string(), "synth", "5", "sine", "440", "vol", "0.3"}), 0);
    ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", noise.string(), "synth", "3", "whitenoise", "vol", "0.3"}), 0);
    const char* data = std::getenv("VEYLA_TESTDATA");
    const fs::path face = fs::path(data ? data : "") / "faces" / "london_001_neutral.jpg";
    ASSERT_EQ(HelperProcess::run({"ffmpeg", "-v", "error", "-loop", "1", "-i", face.string(), "-t", "2", "-r", "15", "-vf", "scale=640:-2",
                                  "-pix_fmt", "yuv420p", video.string()}),
              0);
    const nlohmann::json answer = {{"status", "success"}, {"exam", true},        {"event_type", true},  {"end", 0},
                                   {"code", "PROCTOR-2"}, {"eve_name", "Heard"}, {"student_code", 92}, {"student_name", "Ann Lee"},
                                   {"face_rec", true},    {"recording_type", "0"},
                                   {"microphone", true},  {"mobile", true},      {"with_url", false}};
    std::ofstream(tmp / "answer.json") << answer.dump();

    // mosquitto_pub and _sub speak PEM: the phone's and the instructor's identity is the client's.
    const fs::path identity = tmp / "peer.pem";
    ASSERT_EQ(HelperProcess::run({"openssl", "pkcs12", "-in", (certs / "Certificate.p12").string(), "-nodes", "-passin", "pass:vy", "-out",
                                  identity.string()}),
              0);
    const std::vector<std::string> tls{"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "--cafile", (certs / "ca.pem").string(),
                                       "--cert", identity.string(), "--key", identity.string(), "-q", "1"};
    std::vector<std::string> subscribe{"mosquitto_sub", "-v", "-t", "PROCTOR-2/online", "-t", "PROCTOR-2/mobile/92"};
    subscribe.insert(subscribe.end(), tls.begin(), tls.end());
    const fs::path heard = tmp / "instructor.txt";
    HelperProcess instructor(subscribe, {}, heard);
    ASSERT_TRUE(broker.waitForLog("PROCTOR-2/mobile/92"));
    auto publish = [&](const std::string& topic, const std::string& payload) {
        std::vector<std::string> args{"mosquitto_pub", "-t", topic, "-m", payload};
        args.insert(args.end(), tls.begin(), tls.end());
        EXPECT_EQ(HelperProcess::run(args), 0) << payload;
    };

    const fs::path out = tmp / "proctor.txt";
    HelperProcess tool({std::string(VEYLA_BINARY_DIR) + "/tools/veyla-tool/veyla-tool", "proctor", "--server", server.baseUrl(), "--event",
                        (tmp / "answer.json").string(), "--camera", "file:" + video.string(), "--photo", face.string(), "--seconds", "25",
                        "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--certs", certs.string()},
                       {{"DISPLAY", display.name()}, {"PULSE_SERVER", pulse.server()}, {"VEYLA_TMP_EXAM_DIR", (tmp / "exam").string()}}, out);
    ASSERT_TRUE(waitForText(out, "watching: microphone", 30)) << contents(out);
    ASSERT_TRUE(waitForText(out, "watching: companion", 20)) << contents(out);
    ASSERT_TRUE(broker.waitForLog("PROCTOR-2/mobile_flag/92"));

    // The tone's windows set the baseline, the louder noise opens an episode, the quiet after it closes it.
    auto player = pulse.play(tone);
    publish("PROCTOR-2/mobile_flag/92", R"({"MobileOn":true,"AppMinimized":true})");
    publish("PROCTOR-2/mobile_flag/92", R"({"MobileOn":true,"AppMinimized":false})");
    publish("PROCTOR-2/mobile_flag/92", R"({"MobileOn":true,"isDark":true})");
    publish("PROCTOR-2/mobile_flag/92", R"({"MobileOn":true,"isDark":false})");
    publish("PROCTOR-2/92", R"({"type":"stream","value":true})");
    player.wait();
    auto noisy = pulse.play(noise);
    noisy.wait();
    ASSERT_TRUE(waitForText(out, "sent: audio ", 20)) << contents(out);
    EXPECT_EQ(tool.wait(std::chrono::seconds(60)), 0) << contents(out);
    const std::string printed = contents(out);
    EXPECT_THAT(printed, HasSubstr("sent: audio Audio_cheat_PROCTOR-2_1.wav"));
    // The screen is not streamed by this event until the instructor's switch turns it on (the
    // camera joins it only once it has a frame, which a busy machine may not have given yet).
    EXPECT_THAT(printed, HasSubstr("sent: screen stream "));

    const auto requests = server.requests("external_notifications/audio_cheat/");
    ASSERT_EQ(requests.size(), 1u) << printed;
    ASSERT_EQ(requests[0].files.size(), 1u);
    EXPECT_GT(requests[0].files[0].size, 8000u);

    // What the instructor's side of the broker heard: presence, then the two alerts.
    std::vector<nlohmann::json> alerts;
    for (const auto& m : messagesOn(contents(heard), "PROCTOR-2/online"))
        if (m.contains("message_type"))
            alerts.push_back(m);
    ASSERT_EQ(alerts.size(), 2u) << contents(heard);
    for (size_t i = 0; i < alerts.size(); ++i) {
        EXPECT_EQ(alerts[i]["name"], "Ann Lee");
        EXPECT_EQ(alerts[i]["stId"], 92);
        EXPECT_EQ(alerts[i]["message"], i == 0 ? "0" : "1");
        EXPECT_EQ(alerts[i]["message_type"], "1");
        EXPECT_EQ(alerts[i]["ctime"].get<std::string>().size(), 19u);
    }
    const auto control = messagesOn(contents(heard), "PROCTOR-2/mobile/92");
    ASSERT_FALSE(control.empty()) << contents(heard);
    EXPECT_EQ(control.front()["online"], true);
    EXPECT_EQ(control.front()["stream"], true);
    EXPECT_EQ(control.front()["End_Exam"], false);
    EXPECT_EQ(control.back()["End_Exam"], true) << contents(heard);
}
