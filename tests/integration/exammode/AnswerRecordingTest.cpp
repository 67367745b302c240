/*
 * Drives audio and video answer recording through real devices. A PulseAudio daemon plays a
 * generated tone into its source, and ffmpeg reads a generated clip as the camera. The exam mode
 * records two answers, and they are converted and uploaded to a development server. One ManualLoop
 * is shared by the camera, capture, process runner and recorders, and the test pumps it together
 * with the exam mode's own loop. ffprobe then checks the codecs and lengths of the stored files;
 * timing is real, so sleeps set the answer lengths.
 */
#include "ExamModeWorld.h"
#include "HelperProcess.h"

#include "exammode/CaptureRecorder.h"
#include "exammode/FfmpegCapture.h"
#include "exammode/PageCall.h"
#include "model/Url.h"
#include "linux/FFmpegCamera.h"
#include "linux/LinuxDevicePresence.h"
#include "linux/PulseMicrophone.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// Result of ffprobe on one file. It stays empty, with duration 0, when ffprobe fails or prints no
// JSON.
struct Probe {
    std::vector<std::string> streams; // codec names in order
    double duration = 0;
};

Probe probe(const fs::path& file)
{
    std::string out;
    const int status = HelperProcess::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of", "json",
                                           file.string()},
                                          &out);
    Probe p;
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (status != 0 || j.is_discarded())
        return p;
    for (const auto& s : j["streams"])
        p.streams.push_back(s.value("codec_name", ""));
    // ffprobe gives the format duration as a string, hence stod; a missing duration falls back to
    // "0".
    p.duration = std::stod(j["format"].value("duration", "0"));
    return p;
}

// Real time by nature: a tone plays into PulseAudio's test source and a video file stands in
// for the camera; the recordings go through ffmpeg, are converted and reach veyla-devserver.
TEST(AnswerRecording, ATonesAndTheFileCamerasAnswersArriveAsMP3AndMP4OfTheirLength)
{
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready());
    DevServer server({ServerExamMode::events(), {}});
    TempDir media;
    const fs::path tone = media / "tone.wav", clip = media / "camera.mp4";
    // A 12-second 440 Hz mono tone at 8000 Hz, longer than the 2.5 seconds the audio answer lasts.
    ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", tone.string(), "synth", "12", "sine", "440", "vol", "0.3"}), 0);
    // A 3-second 320x240 test pattern at 15 frames per second; the file camera below asks for
    // 640x480 at 15.
    ASSERT_EQ(HelperProcess::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t", "3", "-pix_fmt",
                                  "yuv420p", clip.string()}),
              0);

    ManualLoop loopRef; // the recorders' loop; it outlives the sources' threads below
    desktop::PulseMicrophone pulseMicrophone({pulse.server(), {}, {}});
    desktop::FFmpegCamera fileCamera(loopRef, desktop::FFmpegCamera::forInput({desktop::FFmpegCamera::Input::Kind::file, clip}, 640, 480, 15));
    // The monitor and the capture both use this camera wrapper. The checks after the video answer
    // show that the monitor kept receiving frames while filming.
    SharedMicrophone microphone(pulseMicrophone);
    SharedCamera camera(fileCamera);
    // The camera monitor reads the same camera all along.
    std::atomic<int> monitorFrames{0};
    std::string error;
    ASSERT_EQ(camera.open(error), platform::CameraSource::OpenResult::opened) << error;
    camera.setFrameHandler([&](std::shared_ptr<const platform::CameraFrame>) { ++monitorFrames; });
    camera.startRunning();
    desktop::LinuxDevicePresence devices({desktop::FFmpegCamera::Input::Kind::file, clip}, pulse.server());
    const auto ffmpeg = FFMPEG::findExecutable();
    ASSERT_TRUE(ffmpeg);
    std::atomic<int> previewFrames{0};
    FfmpegCapture capture({loopRef, *ffmpeg, microphone, &camera, 640, 480, 15,
                           [&](std::shared_ptr<const platform::CameraFrame>) { ++previewFrames; }});
    ChildProcessRunner runner(loopRef);
    TempDir folders;
    std::vector<std::string> log;
    CaptureRecorder::Context context{loopRef, [&] { return folders.path(); }, devices, capture,
                                     FFMPEG::Context{loopRef, runner, ffmpeg, {}}, [&](const std::string& l) { log.push_back(l); }};
    AudioRecorder audio(context);
    int windowOpen = 0;
    // The window callbacks count: opening increments windowOpen and returns true, and closing
    // resets it to 0, so the checks after start and stop read 1 and 0.
    VideoRecorder video(context, {[&] { return ++windowOpen > 0; }, [&] { windowOpen = 0; }});

    // The exam mode uses its own loop; the recorders report into theirs, which the test drives too.
    ServerExamMode w(server, &audio, &video);
    // Alternates 25 ms waits on the recorders' loop with the exam mode's pending work, up to 600
    // times (about 15 seconds), then asks done() once more.
    auto drive = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            loopRef.waitUntil([] { return false; }, std::chrono::milliseconds(25));
            w.loop.runPending();
        }
        return done();
    };

    // Playback starts before the audio answer begins, so the microphone has the tone throughout.
    auto player = pulse.play(tone);
    w.message(ExamMode::startRecording, {{"questionId", "q6"}, {"mediaType", "audio"}});
    ASSERT_TRUE(w.errors.empty()) << w.errors.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the spoken answer
    w.message(ExamMode::stopRecording, {{"questionId", "q6"}, {"mediaType", "audio"}});
    // At stop, the page gets the recorder's m4a path in the answers folder; the file the server
    // stores is q6.mp3.
    EXPECT_EQ(w.scripts.back(), pageCall("videoAndAudioFile", {Url::file(folders / "q6BASE.m4a").absoluteString(), "audio"}));

    w.message(ExamMode::startRecording, {{"questionId", "q7"}, {"mediaType", "video"}});
    ASSERT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_EQ(windowOpen, 1);
    EXPECT_FALSE(video.windowCanClose());
    std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // the filmed answer
    w.message(ExamMode::stopRecording, {{"questionId", "q7"}, {"mediaType", "video"}});
    EXPECT_EQ(windowOpen, 0);
    // At 15 frames per second over about 3 seconds, some 45 preview frames are possible; more than
    // 20 allows for start-up delay.
    EXPECT_GT(previewFrames.load(), 20);
    const int monitorBefore = monitorFrames.load();
    EXPECT_GT(monitorBefore, 30) << "the monitor kept its pictures while the answer was filmed";
    EXPECT_TRUE(camera.isRunning());
    EXPECT_FALSE(pulseMicrophone.isRunning()) << "the microphone ran for the recordings only";

    // Answers appear only while drive pumps both loops. On failure, the collected log lines are
    // printed.
    ASSERT_TRUE(drive([&] { return w.mode->answerDict().size() == 2; })) << testing::PrintToString(log);
    EXPECT_EQ(w.mode->answerDict().at("q6").questionType, "record_audio");
    EXPECT_EQ(w.mode->answerDict().at("q7").questionType, "record_video");
    // round(0) advances one round and waits for the first upload, which carries both answers.
    ASSERT_TRUE(w.round(0));

    const auto rows = server.answers();
    ASSERT_EQ(rows.size(), 1u);
    std::map<std::string, fs::path> stored;
    for (const auto& f : rows[0]["files"])
        stored[f["fileName"].get<std::string>()] = f["storedPath"].get<std::string>();
    ASSERT_EQ(stored.size(), 2u) << rows.dump();
    const Probe mp3 = probe(stored.at("q6.mp3"));
    EXPECT_THAT(mp3.streams, testing::ElementsAre("mp3"));
    // The durations follow the sleeps: 2.5 s of audio and 3 s of video, each within 0.6 s.
    EXPECT_NEAR(mp3.duration, 2.5, 0.6);
    const Probe mp4 = probe(stored.at("q7.mp4"));
    EXPECT_THAT(mp4.streams, testing::UnorderedElementsAre("h264", "aac"));
    EXPECT_NEAR(mp4.duration, 3.0, 0.6);
    for (const auto& record : rows[0]["answersParsed"])
        EXPECT_TRUE(record.contains("file_key")) << record.dump();
    EXPECT_GT(monitorFrames.load(), monitorBefore) << "and keeps them after";
    camera.stopRunning();
}

} // namespace
