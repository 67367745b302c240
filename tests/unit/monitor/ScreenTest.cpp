#include "MonitorFakes.h"

#include "media/FFMPEG.h"
#include "monitor/Screen.h"

#include <gmock/gmock.h>

#include <opencv2/imgcodecs.hpp>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

class Display final : public platform::ScreenSource {
public:
    std::optional<platform::ScreenPicture> capture(std::string& error) override
    {
        ++grabs;
        if (gone) {
            error = "The X display went away";
            return std::nullopt;
        }
        platform::ScreenPicture p;
        p.width = width;
        p.height = height;
        p.bgra.assign(static_cast<size_t>(width) * height * 4, 200);
        return p;
    }
    int width = 1440, height = 900, grabs = 0;
    bool gone = false;
};

struct ScreenTest : ::testing::Test, ExamWorld {
    Runner runner;
    Display display;
    Window window;
    Evidence evidence;
    std::unique_ptr<Exam> exam;
    std::unique_ptr<Monitor::Context> context;
    std::unique_ptr<ScreenService> service;
    std::unique_ptr<Monitor::Screen> screen;
    std::optional<Image> inset = Image(150, 200, CV_8UC3, cv::Scalar(0, 0, 255));

    void SetUp() override
    {
        setEvent();
        exam = makeExam();
        context.reset(new Monitor::Context{loop, session, constants, logger, server, *exam, [this](const fs::path& s) {
                                               return FFMPEG::make({loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, s);
                                           }});
        service = std::make_unique<ScreenService>(display, logger);
        screen = std::make_unique<Monitor::Screen>(*context, *service, evidence, window, [this](int) { return inset; });
    }
    fs::path recordings() { return constants.workingFolder("Physics", GlobalConstants::Working::recordings); }
};

} // namespace

TEST_F(ScreenTest, PicturesAre900WideWithAnEvenHeightAndTheCameraInset)
{
    struct Case {
        int w, h, expected;
    };
    for (const Case& c : {Case{1440, 900, 562}, Case{1024, 768, 674}, Case{1000, 631, 568}, Case{1280, 800, 562}}) {
        display.width = c.w;
        display.height = c.h;
        ASSERT_EQ(screen->capturePicture(tmp / "shot.jpg", true), std::nullopt);
        const cv::Mat shot = cv::imread((tmp / "shot.jpg").string());
        EXPECT_EQ(shot.size(), cv::Size(900, c.expected)) << c.w << "x" << c.h;
        EXPECT_EQ(screen->lastImageSize, cv::Size(900, c.expected));
        // The camera inset sits in the bottom right corner: red there, grey elsewhere.
        const cv::Vec3b corner = shot.at<cv::Vec3b>(shot.rows - 100, shot.cols - 20);
        EXPECT_GT(corner[2], 200);
        EXPECT_LT(corner[0], 60);
        const cv::Vec3b left = shot.at<cv::Vec3b>(shot.rows - 100, 20);
        EXPECT_NEAR(left[2], 200, 8);
    }
}

TEST_F(ScreenTest, RecordingTakesFortyFourPicturesPerSplitThenComposesAndGoesOnWithTheNext)
{
    screen->startRecording();
    loop.advanceSeconds(176);
    EXPECT_EQ(screen->currentImageIndex, 68);
    EXPECT_TRUE(fs::exists(recordings() / "screen0" / "img25.jpg"));
    EXPECT_TRUE(fs::exists(recordings() / "screen0" / "img68.jpg"));
    EXPECT_TRUE(runner.calls.empty());
    const int grabs = display.grabs;

    loop.advanceSeconds(4); // the 45th tick composes and takes no picture
    EXPECT_EQ(display.grabs, grabs);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ((runner.folders[0] / runner.calls[0].first.back()).lexically_normal(), recordings() / "Record_screen_0.mp4");
    EXPECT_EQ(screen->currentSession, 1);
    runner.finishAll();
    ASSERT_EQ(server.uploads.size(), 1u);
    EXPECT_EQ(server.uploads[0].fileName, "Record_screen_0.mp4");

    loop.advanceSeconds(4);
    EXPECT_TRUE(fs::exists(recordings() / "screen1" / "img25.jpg"));

    bool done = false;
    screen->stopAndCompose([&] { done = true; });
    EXPECT_FALSE(done); // waits for the video
    runner.finishAll();
    EXPECT_TRUE(done);
    ASSERT_EQ(server.uploads.size(), 2u);
    EXPECT_EQ(server.uploads[1].fileName, "Record_screen_1.mp4");
    // A second recording in this process does not reuse split 1's name.
    screen->startRecording();
    loop.advanceSeconds(4);
    EXPECT_TRUE(fs::exists(recordings() / "screen2" / "img25.jpg"));
}

TEST_F(ScreenTest, StopBeforeAnyRecordingStillCompletesAndAGoneDisplayIsShownOnlyForTheRecording)
{
    bool done = false;
    screen->stopAndCompose([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(runner.calls.empty());

    display.gone = true;
    screen->startRecording();
    screen->startStreaming();
    loop.advanceSeconds(4);
    EXPECT_THAT(window.errors, ElementsAre("Unable to catpure screen Image"));
    EXPECT_TRUE(evidence.screens.empty());
}

TEST_F(ScreenTest, StreamSendsOnePictureASecondAndDeletesItWhateverTheAnswer)
{
    screen->startStreaming();
    loop.advanceSeconds(2);
    runner.finishAll();
    ASSERT_EQ(evidence.screens.size(), 2u);
    const fs::path first = evidence.screens[0].file;
    EXPECT_EQ(first.parent_path(), constants.eventFolder("Physics") / "streamings" / "screen0");
    evidence.screens[0].handler(false);
    evidence.screens[1].handler(true);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(evidence.screens[1].file));
    screen->stopStreaming();
    loop.advanceSeconds(3);
    EXPECT_EQ(evidence.screens.size(), 2u);
}
