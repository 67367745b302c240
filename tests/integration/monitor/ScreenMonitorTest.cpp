#include "MonitorWorld.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "linux/XcbScreenSource.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "monitor/NetworkEvidenceServer.h"
#include "monitor/Screen.h"
#include "network/Network.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The screen of an Xvfb display recorded for one split, composed by ffmpeg and uploaded to
// veyla-devserver; the stream's pictures reach it too.
TEST(ScreenRecording, XvfbPicturesBecomeAnUploadedSplitVideoThatFfprobeAccepts)
{
    XDisplay display(1280, 800, false);
    ASSERT_TRUE(display.ready());
    auto xterm = display.start({"xterm", "-geometry", "80x24+100+100", "-T", "Screen test"});

    DevServer server;
    ManualLoop loop;
    MonitorWorld world(loop, server);
    world.session._event = std::make_shared<Response::Event>(Json{{"status", "success"}, {"end", 0}, {"event_type", true},
                                                                  {"code", "SCR-EVENT-1"}, {"eve_name", "Screens"},
                                                                  {"student_code", 88}, {"recording_type", "2"}});
    desktop::XcbScreenSource source(display.name());
    ScreenService service(source, world.logger);
    auto& window = world.window;
    Monitor::Screen screen(world.context, service, world.evidence, window,
                           [](int width) { return std::optional<Image>(Image(width * 3 / 4, width, CV_8UC3, cv::Scalar(60, 120, 200))); });

    screen.startRecording();
    screen.startStreaming();
    loop.advanceSeconds(8);
    EXPECT_EQ(screen.lastImageSize, cv::Size(900, 562));
    const fs::path split = world.constants.workingFolder("Screens", GlobalConstants::Working::recordings) / "screen0";
    const cv::Mat picture = cv::imread((split / "img25.jpg").string());
    EXPECT_EQ(picture.size(), cv::Size(900, 562));
    // Kept for a look: the screen with the camera inset and the time stamp.
    fs::create_directories(fs::path(VEYLA_BINARY_DIR) / "artifacts");
    fs::copy_file(split / "img25.jpg", fs::path(VEYLA_BINARY_DIR) / "artifacts" / "screen_recording_picture.jpg",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(loop.driveUntil([&] { return server.requests("external_notifications/upload_screen/").size() >= 8; }, platform::seconds(0.1)));
    screen.stopStreaming();

    loop.advanceSeconds(172); // the 45th tick composes split 0
    std::optional<StoredUpload> video;
    ASSERT_TRUE(loop.driveUntil(
        [&] {
            for (const auto& u : server.uploads())
                if (u.fileName == "Record_screen_0.mp4")
                    video = u;
            return video.has_value();
        },
        platform::seconds(1), std::chrono::seconds(120)));
    std::string probe;
    ASSERT_EQ(HelperProcess::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                                  "-of", "csv=p=0", video->storedPath.string()},
                                 &probe),
              0)
        << probe;
    EXPECT_THAT(probe, HasSubstr("900,562"));
    EXPECT_TRUE(window.errors.empty());

    bool done = false;
    screen.stopAndCompose([&] { done = true; });
    ASSERT_TRUE(loop.driveUntil([&] { return done; }, platform::seconds(1)));
}
