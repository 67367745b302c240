#include "MonitorWorld.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "linux/EwmhWindowSource.h"
#include "linux/XcbScreenSource.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "monitor/NetworkEvidenceServer.h"
#include "monitor/Screen.h"
#include "monitor/System.h"
#include "network/Network.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

// xterm windows under openbox: an unlisted one in front opens a program episode whose
// screenshot reaches veyla-devserver; an allowed one in front closes it with its row.
TEST(ProgramsAtDesk, UnlistedWindowOpensAnEpisodeAndAnAllowedOneClosesIt)
{
    XDisplay display(1024, 768, true);
    ASSERT_TRUE(display.ready());
    DevServer server;
    ManualLoop loop;
    MonitorWorld world(loop, server);
    world.session._event = std::make_shared<Response::Event>(Json{{"status", "success"}, {"end", 0}, {"event_type", true},
                                                                  {"code", "PRG-EVENT-1"}, {"eve_name", "Programs"},
                                                                  {"student_code", 55}, {"allowed_p", "['notes']"}});
    desktop::XcbScreenSource screenSource(display.name());
    desktop::EwmhWindowSource windows(display.name());
    ScreenService service(screenSource, world.logger);
    Monitor::Screen screen(world.context, service, world.evidence, world.window, [](int) { return std::optional<Image>(); });
    Monitor::System system(world.context, {windows, screen, world.evidence, world.window, static_cast<int>(getpid())});
    Exam& exam = world.exam;

    auto activeTitle = [&] {
        std::string error;
        auto front = windows.frontWindow(error);
        return front ? front->title : std::string();
    };
    auto waitForFront = [&](const std::string& title) {
        for (int i = 0; i < 300 && activeTitle() != title; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return activeTitle() == title;
    };

    auto offender = display.start({"xterm", "-class", "Shell", "-T", "Scratch pad"});
    ASSERT_TRUE(waitForFront("Scratch pad"));
    system.startScanning();
    ASSERT_TRUE(system.isCheatRecordStarted);
    EXPECT_EQ(system.previouslyActiveWindow, "xterm");
    loop.advanceSeconds(2);
    ASSERT_TRUE(loop.driveUntil([&] { return server.requests("external_notifications/open_program/").size() == 1; }, platform::seconds(0.2)));
    EXPECT_EQ(server.requests("external_notifications/open_program/")[0].params.at("names"), "xterm");

    auto allowed = display.start({"xterm", "-class", "Notes", "-T", "My notes"});
    ASSERT_TRUE(waitForFront("My notes"));
    loop.advanceSeconds(1);
    EXPECT_FALSE(system.isCheatRecordStarted);
    ASSERT_EQ(exam.report.excel.size(), 1u);
    EXPECT_EQ(exam.report.excel[0].type, ExamReport::CheatingType::program);
    system.stopScanning();
    ASSERT_TRUE(loop.driveUntil([&] { return exam.report.videosInProgress == 0; }, platform::seconds(1)));
}
