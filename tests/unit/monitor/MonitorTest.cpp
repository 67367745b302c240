#include "../exam/ExamFakes.h"

#include "media/FFMPEG.h"
#include "monitor/Capture.h"
#include "monitor/Cheating.h"
#include "monitor/MonitorStream.h"

#include <gmock/gmock.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Type = ExamReport::CheatingType;

namespace {

class FakeRunner final : public ProcessRunner {
public:
    struct Call {
        std::vector<std::string> arguments;
        fs::path folder; // where the child runs
        Completion completion;
    };
    void run(const fs::path&, const std::vector<std::string>& arguments, const Options& options, Completion completion) override
    {
        calls.push_back({arguments, options.workingDirectory.value_or(fs::current_path()), std::move(completion)});
    }
    // Ends the child successfully after creating its output file (the last argument).
    void succeed(size_t i, const std::string& bytes = "out")
    {
        writeFile(calls.at(i).folder / calls.at(i).arguments.back(), bytes);
        ProcessResult r;
        r.launched = true;
        r.exitStatus = 0;
        calls.at(i).completion(r);
    }
    std::vector<Call> calls;
};

class FakeCamera final : public platform::CameraSource {
public:
    OpenResult open(std::string& error) override
    {
        ++opened;
        error = "busy";
        return result;
    }
    void setFrameHandler(FrameHandler h) override { handler = std::move(h); }
    void startRunning() override { running = true; }
    void stopRunning() override { running = false; }
    bool isRunning() const override { return running; }
    OpenResult result = OpenResult::opened;
    FrameHandler handler;
    bool running = false;
    int opened = 0;
};

class FakeMicrophone final : public platform::MicrophoneSource {
public:
    OpenResult open(std::string&) override { return OpenResult::opened; }
    void setBufferHandler(BufferHandler h) override { handler = std::move(h); }
    void startRunning() override { running = true; }
    void stopRunning() override { running = false; }
    bool isRunning() const override { return running; }
    BufferHandler handler;
    bool running = false;
};

struct MonitorTest : ::testing::Test, ExamWorld {
    FakeRunner runner;
    std::unique_ptr<Exam> exam;
    std::unique_ptr<Monitor::Context> context;

    void SetUp() override
    {
        setEvent();
        exam = makeExam();
        context.reset(new Monitor::Context{loop, session, constants, logger, server, *exam, [this](const fs::path& source) {
                                               return FFMPEG::make({loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, source);
                                           }});
    }
    fs::path recordings() { return constants.workingFolder("Physics", GlobalConstants::Working::recordings); }
};

TEST_F(MonitorTest, EpisodeNumbersImagesAndSplitsIntoUploadedVideos)
{
    Monitor::Cheating record(*context, Type::visual);
    EXPECT_TRUE(record.startCheating());
    EXPECT_EQ(record.currentCheatingAttempt, 1);
    // 0 to 24 are for copies of the title picture, which would overwrite an evidence image there.
    EXPECT_EQ(record.currentImagePath(), recordings() / "face1" / "img25.jpg");
    writeFile(*record.currentImagePath(), "jpeg");
    EXPECT_FALSE(record.startCheating());
    EXPECT_EQ(record.currentCheatingImageCount, 26);
    writeFile(*record.currentImagePath(), "jpeg");

    loop.advanceSeconds(180);
    EXPECT_TRUE(record.endSplit());
    EXPECT_EQ(record.currentCheatingFileName, 2);
    EXPECT_EQ(record.splitStartedAt, loop.clock().wallNow());
    EXPECT_TRUE(record.isCheatRecordStarted);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ((runner.calls[0].folder / runner.calls[0].arguments.back()).lexically_normal(), recordings() / "Face_cheat_42_1.mp4");
    EXPECT_TRUE(fs::exists(recordings() / "Face_cheat_42_1" / "img25.jpg"));
    EXPECT_TRUE(fs::exists(recordings() / "Face_cheat_42_1" / "img26.jpg"));
    EXPECT_FALSE(fs::exists(recordings() / "face1")); // free for the next split
    EXPECT_FALSE(record.startCheating());
    EXPECT_EQ(record.currentImagePath(), recordings() / "face1" / "img25.jpg"); // the split's first picture
    EXPECT_EQ(exam->report.videosInProgress, 1);         // the close screen waits for it
    EXPECT_TRUE(exam->report.hasVideosLeft(recordings()));

    runner.succeed(0, "video");
    ASSERT_EQ(server.uploads.size(), 1u);
    EXPECT_EQ(server.uploads[0].fileName, "Face_cheat_42_1.mp4");
    EXPECT_TRUE(fs::exists(recordings() / "Face_cheat_42_1.mp4"));
    EXPECT_EQ(exam->report.videosInProgress, 0);
    EXPECT_TRUE(exam->report.hasVideosLeft(recordings()));
    // A refused video is sent again with the report's growing delays until the server has it.
    server.uploads[0].handler(false);
    EXPECT_TRUE(fs::exists(recordings() / "Face_cheat_42_1.mp4"));
    loop.advanceSeconds(4.9);
    EXPECT_EQ(server.uploads.size(), 1u);
    loop.advanceSeconds(0.1);
    ASSERT_EQ(server.uploads.size(), 2u);
    EXPECT_EQ(server.uploads[1].fileName, "Face_cheat_42_1.mp4");
    server.uploads[1].handler(false);
    loop.advanceSeconds(9.9);
    EXPECT_EQ(server.uploads.size(), 2u);
    loop.advanceSeconds(0.1);
    ASSERT_EQ(server.uploads.size(), 3u);
    server.uploads[2].handler(true);
    EXPECT_FALSE(exam->report.hasVideosLeft(recordings()));
    loop.advanceSeconds(600);
    EXPECT_EQ(server.uploads.size(), 3u);
}

TEST_F(MonitorTest, EndingWritesOneRowPerEpisodeAndNumbersGrow)
{
    Monitor::Cheating record(*context, Type::program);
    EXPECT_FALSE(record.endCheating("nothing open"));
    EXPECT_TRUE(exam->report.excel.empty());

    record.startCheating();
    loop.advanceSeconds(61);
    EXPECT_TRUE(record.endCheating(std::nullopt));
    EXPECT_FALSE(record.isCheatRecordStarted);
    record.startCheating();
    loop.advanceSeconds(5);
    record.endCheating("Face not Matched");
    ASSERT_EQ(exam->report.excel.size(), 2u);
    EXPECT_EQ(exam->report.excel[0], (ExamReport::Excel{Type::program, 1, "9:0:0", "9:1:1", "1:1", ""}));
    EXPECT_EQ(exam->report.excel[1], (ExamReport::Excel{Type::program, 2, "9:1:1", "9:1:6", "0:5", "Face not Matched"}));
    EXPECT_TRUE(runner.calls.empty()); // episode folders held no pictures
}

TEST_F(MonitorTest, AudioSplitsComposeNothingAndInternetHasNoFolder)
{
    Monitor::Cheating audio(*context, Type::audio);
    audio.startCheating();
    writeFile(*audio.currentImagePath(), "x");
    EXPECT_TRUE(audio.endSplit());
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(audio.cheatingFolder(), recordings() / "mic1");

    Monitor::Cheating internet(*context, Type::internet);
    EXPECT_THROW(internet.cheatingFolder(), std::logic_error);
}

TEST_F(MonitorTest, WorkingFolders)
{
    const auto event = constants.eventFolder("Physics");
    EXPECT_EQ(Monitor::monitorFolder(*context, "screen", 2, false), event / "recordings" / "screen2");
    EXPECT_EQ(Monitor::monitorFolder(*context, "mobile", 1, true)->parent_path(), event / "streamings" / "mobile1");
    const auto shot = Monitor::monitorFolder(*context, "camera", 3, true);
    EXPECT_EQ(shot, event / "streamings" / "camera" / "2026-03-02_9_0_0.jpg");
    EXPECT_TRUE(fs::is_directory(shot->parent_path()));
}

TEST_F(MonitorTest, CaptureKeepsNewestFrameFromDeviceThreadAndStopClosesEpisode)
{
    FakeCamera camera;
    Monitor::Capture capture(*context, camera);
    EXPECT_EQ(capture.type, Type::visual);
    EXPECT_EQ(capture.sampleBufferDelegateQueue(), "VeylaCameraInput");
    std::vector<std::optional<std::string>> results;
    int configured = 0;
    capture.startSession([&](Monitor::Capture::Session& s) { configured += s.isRunning() ? 0 : 1; },
                         [&](std::optional<AppError> e) { results.push_back(e ? std::optional<std::string>(e->text()) : std::nullopt); });
    EXPECT_TRUE(camera.running);
    EXPECT_TRUE(capture.isOn);
    EXPECT_EQ(configured, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);

    std::thread device([&] {
        for (int i = 1; i <= 50; ++i) {
            auto f = std::make_shared<platform::CameraFrame>();
            f->width = i;
            camera.handler(f);
        }
    });
    int last = 0;
    while (last < 50)
        if (auto f = capture.currentFrame())
            last = std::max(last, f->width); // readers always see a whole frame
    device.join();
    EXPECT_EQ(capture.currentFrame()->width, 50);
    EXPECT_EQ(capture.currentAudio(), nullptr);

    context->values.noFaceCount = 3;
    capture.startCheating();
    capture.stop();
    EXPECT_FALSE(camera.running);
    EXPECT_FALSE(capture.isOn);
    EXPECT_EQ(context->values.noFaceCount, 0);
    EXPECT_EQ(exam->report.excel.size(), 1u);

    // The session is kept: starting again reuses it and reports once it runs.
    capture.startSession({}, [&](std::optional<AppError> e) { results.push_back(e ? std::optional<std::string>(e->text()) : std::nullopt); });
    EXPECT_EQ(camera.opened, 1);
    EXPECT_EQ(results.size(), 1u);
    loop.advanceSeconds(0.3);
    EXPECT_EQ(results.size(), 2u);
    loop.advanceSeconds(3);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(MonitorTest, CaptureOpenFailures)
{
    struct Case {
        platform::CameraSource::OpenResult result;
        std::string error;
        bool running;
    };
    for (const auto& c : {Case{platform::CameraSource::OpenResult::noDevice, "Camera device not found!", false},
                          Case{platform::CameraSource::OpenResult::failed, "busy", false},
                          Case{platform::CameraSource::OpenResult::cannotAddInput, "Cannot add input!", true}}) {
        FakeCamera camera;
        camera.result = c.result;
        Monitor::Capture capture(*context, camera);
        std::vector<std::string> errors;
        capture.startSession({}, [&](std::optional<AppError> e) { errors.push_back(e ? e->text() : "ok"); });
        EXPECT_THAT(errors, ElementsAre(c.error));
        EXPECT_EQ(camera.running, c.running);
    }
}

TEST_F(MonitorTest, CaptureAfterExamEndStopsInsteadOfStarting)
{
    FakeMicrophone mic;
    Monitor::Capture capture(*context, mic);
    EXPECT_EQ(capture.type, Type::audio);
    EXPECT_EQ(capture.sampleBufferDelegateQueue(), "VeylaAudioInput");
    exam->endExam(std::nullopt, std::make_shared<QuietEnding>());
    bool called = false;
    capture.startSession({}, [&](auto) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_FALSE(mic.running);
    EXPECT_FALSE(capture.isOn);
}

class FakeRoster final : public Monitor::Roster {
public:
    FakeRoster(Monitor::Context& c) : camera_(c, cameraSource), microphone_(c, micSource), stream_(c, {}, {}) {}
    bool isProgramScanning() const override { return scanning; }
    void startProgramScanning() override { scanning = true, calls.push_back("program"); }
    void stopProgramScanning() override { scanning = false, calls.push_back("stopProgram"); }
    Monitor::Capture& camera() override { return camera_; }
    Monitor::Capture& microphone() override { return microphone_; }
    void startScreenRecording() override { calls.push_back("screen"); }
    void stopCompanionStreaming() override { calls.push_back("stopCompanion"); }
    Monitor::MonitorStream& monitorStream() override { return stream_; }

    FakeCamera cameraSource;
    FakeMicrophone micSource;
    bool scanning = false;
    std::vector<std::string> calls;

private:
    Monitor::Capture camera_;
    Monitor::Capture microphone_;
    Monitor::MonitorStream stream_;
};

TEST_F(MonitorTest, StartSwitchesOnWhatTheEventAsksFor)
{
    struct Case {
        Json event;
        std::vector<std::string> calls;
        bool micOn;
    };
    const Case cases[] = {
        {{{"proctor_method_int", 1}, {"microphone", true}, {"recording_type", "2"}}, {"program", "screen"}, true},
        {{{"proctor_method_int", 0}, {"microphone", false}, {"recording_type", "1"}}, {}, false},
        {{{"recording_type", "0"}}, {"program"}, false},
    };
    for (const auto& c : cases) {
        setEvent(c.event);
        FakeRoster roster(*context);
        std::string error;
        roster.micSource.open(error);
        roster.microphone().startSession({}, {}); // the pre-exam test's session
        roster.microphone().stop();
        Monitor::start(*context, roster);
        EXPECT_EQ(roster.calls, c.calls) << c.event.dump();
        EXPECT_EQ(roster.micSource.running, c.micOn) << c.event.dump();
        EXPECT_TRUE(roster.cameraSource.running);
    }
}

TEST_F(MonitorTest, StartWithoutEventSwitchesNothingOn)
{
    FakeRoster roster(*context);
    session._event.reset();
    EXPECT_NO_THROW(Monitor::start(*context, roster));
    EXPECT_TRUE(roster.calls.empty());
    EXPECT_FALSE(roster.cameraSource.running);
}

TEST_F(MonitorTest, StopClosesOpenEpisodesWithRows)
{
    setEvent({{"proctor_method_int", 1}});
    FakeRoster roster(*context);
    Monitor::start(*context, roster);
    roster.camera().startCheating();
    roster.monitorStream().start();
    Monitor::stop(roster);
    EXPECT_THAT(roster.calls, ElementsAre("program", "stopProgram", "stopCompanion"));
    EXPECT_FALSE(roster.cameraSource.running);
    EXPECT_FALSE(roster.monitorStream().streamingTimer.isValid());
    ASSERT_EQ(exam->report.excel.size(), 1u);
    EXPECT_EQ(exam->report.excel[0].type, Type::visual);
}

TEST_F(MonitorTest, MonitorStreamFollowsMonitorTypeAndUploadsMosaics)
{
    auto frame = std::make_shared<platform::CameraFrame>();
    frame->width = 4;
    frame->height = 4;
    frame->bgra.assign(64, 0);
    for (int i = 0; i < 16; ++i)
        frame->bgra[i * 4 + 2] = 255; // red
    Monitor::MonitorStream stream(*context, [] { return std::optional<cv::Mat>(cv::Mat(50, 80, CV_8UC3, cv::Scalar(255, 255, 255))); },
                                  [frame] { return frame; });
    int resumed = 0;
    stream.setMonitorType(0, [&] { ++resumed; });
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(context->values.monitorType, 0);
    loop.advanceSeconds(2);
    EXPECT_EQ(stream.currentFile, 2);
    // Written at the recompression quality at once: no media tool run per picture.
    EXPECT_TRUE(runner.calls.empty());
    const auto monitorFolder = constants.workingFolder("Physics", GlobalConstants::Working::monitor);
    const auto first = monitorFolder / "img1.jpg";
    cv::Mat picture = cv::imread(first.string());
    ASSERT_EQ(picture.cols, 300);
    ASSERT_EQ(picture.rows, 260);
    auto near = [](cv::Vec3b p, int b, int g, int r) { return std::abs(p[0] - b) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - r) < 40; };
    EXPECT_TRUE(near(picture.at<cv::Vec3b>(100, 100), 255, 255, 255)); // screen, top left
    EXPECT_TRUE(near(picture.at<cv::Vec3b>(50, 250), 0, 0, 255));      // camera, top right
    EXPECT_TRUE(near(picture.at<cv::Vec3b>(150, 250), 0, 0, 0));       // companion square
    cv::Mat nameBand = picture(cv::Rect(10, 212, 150, 22));
    EXPECT_GT(cv::countNonZero(nameBand.reshape(1) > 128), 20);         // the student's name in white

    ASSERT_EQ(server.monitors.size(), 2u);
    EXPECT_EQ(server.monitors[0].fileName, "img1.jpg");

    stream.setMonitorType(4, [&] { ++resumed; });
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(stream.currentFile, 0);
    EXPECT_FALSE(fs::exists(monitorFolder));
    loop.advanceSeconds(5);
    EXPECT_EQ(server.monitors.size(), 2u);
}

// Columns [first, last] that hold light pixels in the name's band.
std::pair<int, int> inkColumns(const cv::Mat& mosaic)
{
    cv::Mat band;
    cv::cvtColor(mosaic(cv::Rect(0, 205, 300, 40)), band, cv::COLOR_BGR2GRAY);
    int first = -1, last = -1;
    for (int x = 0; x < band.cols; ++x)
        if (cv::countNonZero(band.col(x) > 128) > 0) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

TEST_F(MonitorTest, MosaicTakesFourChannelScreensAndDrawsNamesByCodePoint)
{
    const cv::Mat canvas(260, 300, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const auto& screen : {cv::Mat(40, 60, CV_8UC4, cv::Scalar(0, 200, 0, 255)), cv::Mat(40, 60, CV_8UC1, cv::Scalar(200)),
                               cv::Mat(40, 60, CV_8UC3, cv::Scalar(0, 200, 0))}) {
        const cv::Mat out = Monitor::MonitorStream::mosaic(canvas, screen, nullptr, "");
        EXPECT_GT(out.at<cv::Vec3b>(100, 100)[1], 150) << screen.channels() << " channels";
    }

    // "ë" has the advance of "e"; drawn byte by byte it would come out as two wider glyphs.
    const auto plain = inkColumns(Monitor::MonitorStream::mosaic(canvas, std::nullopt, nullptr, "Zoe"));
    const auto accented = inkColumns(Monitor::MonitorStream::mosaic(canvas, std::nullopt, nullptr, "Zo\u00eb"));
    ASSERT_GE(plain.first, 10);
    EXPECT_EQ(accented.first, plain.first);
    EXPECT_NEAR(accented.second, plain.second, 1);
    const auto cyrillic = inkColumns(Monitor::MonitorStream::mosaic(canvas, std::nullopt, nullptr, "\u0416"));
    const auto bytes = inkColumns(Monitor::MonitorStream::mosaic(canvas, std::nullopt, nullptr, "\xc3\x90\xc2\x96"));
    EXPECT_LT(cyrillic.second - cyrillic.first, bytes.second - bytes.first); // one glyph, not two
}

} // namespace
