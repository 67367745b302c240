#include "MonitorWorld.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "TempDir.h"

#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "linux/PulseMicrophone.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "monitor/Microhone.h"
#include "monitor/NetworkEvidenceServer.h"
#include "network/Network.h"
#include "platform/EventLoop.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include <gtest/gtest.h>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

// Real time by nature: the microphone hears a PulseAudio null sink fed by paplay. A steady
// tone sets the baseline, noise opens an episode, silence closes it, and the converted clip
// reaches veyla-devserver, whose saved_voice answer makes the report row.
TEST(MicrophoneAtDesk, NoiseAfterAToneOpensAnEpisodeWhoseClipReachesTheServer)
{
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir tmp;
    const fs::path tone = tmp / "tone.wav", noise = tmp / "noise.wav";
    ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", tone.string(), "synth", "5", "sine", "440", "vol", "0.3"}), 0);
    ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", noise.string(), "synth", "3", "whitenoise", "vol", "0.3"}), 0);

    DevServerOptions serverOptions;
    serverOptions.events = Json{{"events", Json::array({Json{{"code", "MIC-EVENT-1"}, {"trial", true}, {"duration", 30}, {"eve_name", "Sound"},
                                                              {"microphone", true}}})}};
    DevServer server(serverOptions);
    platform::EventLoop loop;
    MonitorWorld world(loop, server);
    Network& network = world.network;
    Response& session = world.session;
    Exam& exam = world.exam;
    std::optional<Network::Answer> joined; // the login screen's join
    network.send(Router::Login{"MIC-EVENT-1", "Ann Lee"}, [&](const Network::Answer& a) { joined = a; });
    ASSERT_TRUE(loop.runUntil([&] { return joined.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(joined->value);
    session._event = std::make_shared<Response::Event>(*joined->value);
    desktop::PulseMicrophone source({pulse.server(), {}, {}});
    Monitor::Microhone microphone(world.context, source, world.evidence, world.waivers);

    bool started = false;
    exam.start([&](std::optional<AppError> error) { started = !error; });
    ASSERT_TRUE(loop.runUntil([&] { return started; }, std::chrono::seconds(20)));
    std::optional<AppError> sessionError;
    microphone.startSession({}, [&](std::optional<AppError> e) { sessionError = e; });
    ASSERT_FALSE(sessionError);

    auto player = pulse.play(tone);
    ASSERT_TRUE(loop.runUntil([&] { return microphone.maximumThresholdLevel.has_value(); }, std::chrono::seconds(15)));
    EXPECT_NEAR(*microphone.maximumThresholdLevel, 3.0f, 0.3f); // a sine's peak lies 3 dB above its RMS
    player.wait();
    auto noisy = pulse.play(noise);
    ASSERT_TRUE(loop.runUntil([&] { return microphone.isCheatRecordStarted; }, std::chrono::seconds(10)));
    noisy.wait();
    // Silence (level 0) is quieter than the tone: five seconds after the last loud stretch the clip goes.
    ASSERT_TRUE(loop.runUntil([&] { return exam.report.excel.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(exam.report.excel[0].type, ExamReport::CheatingType::audio);
    const auto requests = server.requests("external_notifications/audio_cheat/");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].files.size(), 1u);
    EXPECT_EQ(requests[0].files[0].fileName, "Audio_cheat_" + session.event().eventCode + "_1.wav");
    EXPECT_GT(requests[0].files[0].size, 8000u); // more than half a second of 16-bit sound
    microphone.stop();
}
