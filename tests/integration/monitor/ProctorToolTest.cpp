/*
 * Runs the built proctor tool as a child process in two ways. One run uses a real display, a
 * file-fed camera that shows no face and a dev server, and checks the tool's printed lines and the
 * uploads the server stored. The other runs once per malformed argument list, and each of those
 * must end with exit status 2.
 */
#include "DevServer.h"
#include "HelperProcess.h"
#include "TempDir.h"

#include "storage/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// `veyla-tool proctor` watching a short exam on an Xvfb display with a file-fed camera that
// shows nobody: the face episode, the screen stream and the composed screen video reach
// veyla-devserver, each printed as a line, and the microphone without PulseAudio is skipped.
TEST(ProctorTool, WatchesAShortExamAndPrintsEachUpload)
{
    XDisplay display(1280, 800, true);
    ASSERT_TRUE(display.ready());
    DevServerOptions serverOptions;
    // The dev server offers one trial event, PROCTOR-1, whose code matches the answer file given
    // to the tool.
    serverOptions.events = nlohmann::json{{"events", nlohmann::json::array({nlohmann::json{
                                                         {"code", "PROCTOR-1"}, {"trial", true}, {"duration", 30}, {"eve_name", "Watched"}}})}};
    DevServer server(serverOptions);
    TempDir tmp;
    const char* data = std::getenv("VEYLA_TESTDATA");
    const fs::path video = tmp / "nobody.mp4";
    ASSERT_EQ(HelperProcess::run({"ffmpeg", "-v", "error", "-loop", "1", "-i", (fs::path(data ? data : "") / "faces" / "no_face_fruits.jpg").string(),
                                  "-t", "2", "-r", "15", "-vf", "scale=640:-2", "-pix_fmt", "yuv420p", video.string()}),
              0);
    // The answer file is the event the tool proctors: face recognition and microphone on, student
    // code 91.
    const nlohmann::json answer = {{"status", "success"}, {"exam", true},         {"event_type", true},  {"end", 0},
                                   {"code", "PROCTOR-1"}, {"eve_name", "Watched"}, {"student_code", 91}, {"student_name", "Ann Lee"},
                                   {"face_rec", true},    {"recording_type", "2"}, {"microphone", true}, {"with_url", false}};
    writeFile(tmp / "answer.json", answer.dump());

    veyla::ProcessOptions options;
    options.errors = veyla::ProcessOptions::Errors::discard;
    // Runs through /usr/bin/env to set DISPLAY, the exam folder and a PULSE_SERVER socket path in
    // the temp folder that this test never creates, so the microphone is expected to be skipped;
    // standard error is discarded, leaving the tool's printed lines in output.
    const auto result = veyla::ChildProcess::run(
        "/usr/bin/env",
        {"DISPLAY=" + display.name(), "PULSE_SERVER=unix:" + (tmp / "no-pulse").string(), "VEYLA_TMP_EXAM_DIR=" + (tmp / "exam").string(),
         std::string(VEYLA_BINARY_DIR) + "/tools/veyla-tool/veyla-tool", "proctor", "--server", server.baseUrl(), "--event",
         (tmp / "answer.json").string(), "--camera", "file:" + video.string(), "--seconds", "15"},
        options);
    ASSERT_TRUE(result.launched);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const std::string& out = result.output;
    EXPECT_THAT(out, HasSubstr("watching: camera"));
    EXPECT_THAT(out, HasSubstr("watching: screen"));
    EXPECT_THAT(out, HasSubstr("watching: programs"));
    EXPECT_THAT(out, HasSubstr("skipped: microphone: "));
    EXPECT_THAT(out, HasSubstr("sent: face "));
    EXPECT_THAT(out, HasSubstr("sent: screen stream "));
    EXPECT_THAT(out, HasSubstr("sent: file Record_screen_0.mp4"));

    // Expects exactly one faces alert, whose stat is the no-face description, at least five screen
    // stream uploads within the 15 seconds, and a nonempty Record_screen_0.mp4 among the stored
    // uploads.
    ASSERT_EQ(server.requests("external_notifications/faces/").size(), 1u) << out;
    EXPECT_EQ(server.requests("external_notifications/faces/")[0].params.at("stat"), "No person and no face detected");
    EXPECT_GE(server.requests("external_notifications/upload_screen/").size(), 5u);
    bool screenVideo = false;
    for (const auto& u : server.uploads())
        screenVideo = screenVideo || (u.fileName == "Record_screen_0.mp4" && u.size > 0);
    EXPECT_TRUE(screenVideo) << out;
}

// Each list lacks a needed flag, or gives a missing or malformed event file, a non-numeric
// --minutes, a zero --seconds, a port above 65535 or a missing photo; good.json parses, so the
// later lists fail only on their own flag.
TEST(ProctorTool, BadInputIsRefusedWithUsage)
{
    TempDir tmp;
    writeFile(tmp / "bad.json", "{not json");
    writeFile(tmp / "good.json", "{}");
    const std::string tool = std::string(VEYLA_BINARY_DIR) + "/tools/veyla-tool/veyla-tool";
    const std::string good = (tmp / "good.json").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"proctor"},
             {"proctor", "--server", "http://127.0.0.1:9/", "--event", (tmp / "missing.json").string()},
             {"proctor", "--server", "http://127.0.0.1:9/", "--event", (tmp / "bad.json").string()},
             {"proctor", "--server", "http://127.0.0.1:9/", "--event", good, "--minutes", "x"},
             {"proctor", "--server", "http://127.0.0.1:9/", "--event", good, "--seconds", "0"},
             {"proctor", "--server", "http://127.0.0.1:9/", "--event", good, "--port", "70000"},
             {"proctor", "--server", "http://127.0.0.1:9/", "--event", good, "--photo", (tmp / "none.jpg").string()}}) {
        veyla::ProcessOptions options;
        options.errors = veyla::ProcessOptions::Errors::discard;
        const auto result = veyla::ChildProcess::run(tool, args, options);
        EXPECT_TRUE(result.launched && result.exitStatus == 2) << args.size();
    }
}
