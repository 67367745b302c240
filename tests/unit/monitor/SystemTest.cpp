#include "MonitorFakes.h"

#include "media/FFMPEG.h"
#include "monitor/Screen.h"
#include "monitor/ScreenWatch.h"
#include "monitor/System.h"

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

class Desktop final : public platform::WindowSource, public platform::ScreenSource {
public:
    std::optional<platform::WindowInfo> frontWindow(std::string& e) override
    {
        e = error;
        return error.empty() ? front : std::nullopt;
    }
    std::vector<platform::WindowInfo> windows(std::string& e) override
    {
        e = error;
        return list;
    }
    std::vector<platform::ProcessInfo> runningPrograms() override { return processes; }
    std::optional<platform::ScreenPicture> capture(std::string& e) override
    {
        if (!captureError.empty()) {
            e = captureError;
            return std::nullopt;
        }
        platform::ScreenPicture p;
        p.width = 1280;
        p.height = 800;
        p.bgra.assign(1280u * 800u * 4u, 90);
        return p;
    }
    // One program in front with one window.
    void show(const std::string& cls, const std::string& process, const std::string& title, int pid = 500)
    {
        front = platform::WindowInfo{1, title, cls, lowercase(cls), pid, process, process};
        list = {*front};
    }
    static std::string lowercase(std::string s)
    {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    std::optional<platform::WindowInfo> front;
    std::vector<platform::WindowInfo> list;
    std::vector<platform::ProcessInfo> processes;
    std::string error;
    std::string captureError;
};

constexpr int ownPid = 4242;

struct SystemTest : ::testing::Test, ExamWorld {
    Runner runner;
    Desktop desktop;
    Window window;
    Evidence evidence;
    std::unique_ptr<Exam> exam;
    std::unique_ptr<Monitor::Context> context;
    std::unique_ptr<ScreenService> service;
    std::unique_ptr<Monitor::Screen> screen;
    std::unique_ptr<Monitor::System> system;

    void start(Json event = Json::object())
    {
        setEvent(event.is_null() ? Json::object() : event);
        exam = makeExam();
        context.reset(new Monitor::Context{loop, session, constants, logger, server, *exam, [this](const fs::path& s) {
                                               return FFMPEG::make({loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, s);
                                           }});
        service = std::make_unique<ScreenService>(desktop, logger);
        screen = std::make_unique<Monitor::Screen>(*context, *service, evidence, window, [](int) { return std::nullopt; });
        system = std::make_unique<Monitor::System>(*context, Monitor::System::Services{desktop, *screen, evidence, window, ownPid});
    }
    fs::path episode(int n) { return constants.workingFolder("Physics", GlobalConstants::Working::recordings) / ("system" + std::to_string(n)); }
    std::optional<std::string> offending()
    {
        try {
            return system->offendingProgram();
        } catch (const AppError& e) {
            return "error: " + e.text();
        }
    }
};

} // namespace

TEST_F(SystemTest, RuleTable)
{
    struct Case {
        const char* name;
        Json event;
        std::vector<std::string> documents;
        std::string cls, process, title;
        int pid;
        bool documentJustOpened;
        std::optional<std::string> expected;
    };
    const Json allowXterm = {{"allowed_p", "['XTerm']"}};
    const Case cases[] = {
        {"unlisted program", {}, {}, "XTerm", "xterm", "bash", 500, false, "xterm"},
        {"allowed by class", allowXterm, {}, "XTerm", "xterm", "bash", 500, false, std::nullopt},
        {"allowed by name", {{"allowed_p", "['firefox-esr']"}}, {}, "Firefox-esr", "firefox-esr", "Mail", 500, false, std::nullopt},
        {"office on the student's document", {}, {"essay.odt"}, "libreoffice-writer", "soffice.bin", "essay.odt - LibreOffice Writer", 500,
         false, std::nullopt},
        {"office on another document", {}, {"essay.odt"}, "libreoffice-writer", "soffice.bin", "notes.odt - LibreOffice Writer", 500, false,
         "soffice.bin"},
        {"office just after the dashboard made a document", {}, {}, "libreoffice-writer", "soffice.bin", "Untitled 1", 500, true, std::nullopt},
        {"notification daemon", {}, {}, "Dunst", "dunst", "", 500, false, std::nullopt},
        {"the client's exam browser", {}, {}, "veyla", "veyla", "Exam", ownPid, false, std::nullopt},
        {"the client's warning without an offence", {}, {}, "veyla", "veyla", "Warning! Recorded session!", ownPid, false, std::nullopt},
    };
    for (const Case& c : cases) {
        start(c.event);
        session.userDocuments = c.documents;
        if (c.documentJustOpened)
            system->documentOpenedAt = loop.clock().wallNow();
        desktop.show(c.cls, c.process, c.title, c.pid);
        EXPECT_EQ(offending(), c.expected) << c.name;
    }
    // The exam window notes the document it made among the constants: six seconds of grace.
    start();
    constants.setDocumentOpenedAt(loop.clock().wallNow());
    desktop.show("libreoffice-writer", "soffice.bin", "Untitled 1");
    EXPECT_EQ(offending(), std::nullopt);
    loop.advance(platform::seconds(7));
    EXPECT_EQ(offending(), "soffice.bin");
    constants.setDocumentOpenedAt(std::nullopt);

    start();
    desktop.error = "No EWMH window manager is running, so the window in front cannot be read";
    EXPECT_EQ(offending(), "error: " + desktop.error);
}

// The screen and program monitors as a roster switches them: each switch does nothing while its
// monitor could not be made, and the reason why is given.
TEST_F(SystemTest, ScreenWatchMakesWhatTheDesktopAllowsAndItsSwitchesSkipTheRest)
{
    start({{"proctor_method_int", 1}});
    auto watchOf = [&] {
        return std::make_unique<ScreenWatch>(*context, ScreenWatch::Services{desktop, desktop, evidence, window, {}, ownPid});
    };
    desktop.show("XTerm", "xterm", "bash");

    desktop.captureError = "The X display went away";
    auto watch = watchOf();
    MonitorRoster::Switches switches;
    watch->fill(switches);
    EXPECT_EQ(watch->openScreen(), "The X display went away");
    EXPECT_EQ(watch->openPrograms(), "no screen to take screenshots from");
    switches.startProgramScanning();
    switches.startScreenRecording();
    EXPECT_FALSE(switches.isProgramScanning());
    bool composed = false;
    watch->compose([&] { composed = true; });
    EXPECT_TRUE(composed) << "nothing to compose, done at once";

    desktop.captureError.clear();
    desktop.error = "No EWMH window manager is running, so the window in front cannot be read";
    watch = watchOf();
    watch->fill(switches);
    EXPECT_EQ(watch->openScreen(), std::nullopt);
    EXPECT_EQ(watch->openPrograms(), desktop.error);
    switches.startScreenRecording();
    switches.startScreenRecording(); // a second start keeps the running recording
    EXPECT_TRUE(watch->screen()->timer.isValid());
    loop.advance(platform::seconds(4));
    EXPECT_EQ(watch->screen()->seconds, 4);

    desktop.error.clear();
    EXPECT_EQ(watch->openPrograms(), std::nullopt);
    switches.startProgramScanning();
    EXPECT_TRUE(switches.isProgramScanning());
    EXPECT_TRUE(watch->programs()->isCheatRecordStarted) << "the terminal in front offends";
    watch->stop();
    EXPECT_FALSE(switches.isProgramScanning());
    EXPECT_FALSE(watch->programs()->isCheatRecordStarted);
}

TEST_F(SystemTest, OffenderOpensAnEpisodeWithScreenshotsTitleAndWarningAndOwnWarningKeepsItGoing)
{
    start({{"proctor_method_int", 1}});
    desktop.show("XTerm", "xterm", "bash");
    system->startScanning();
    ASSERT_TRUE(system->isCheatRecordStarted);
    EXPECT_TRUE(fs::exists(episode(1) / "img25.jpg"));
    EXPECT_TRUE(fs::exists(episode(1) / "TIME_STAMP.jpg"));
    EXPECT_THAT(window.warnings, ElementsAre(MonitorWindow::focusOnExam));
    runner.finishAll();
    EXPECT_EQ(evidence.shots.size(), 1u);

    loop.advanceSeconds(2); // same offender: pictures, no new screenshot
    EXPECT_TRUE(fs::exists(episode(1) / "img26.jpg"));
    desktop.show("Gedit", "gedit", "notes");
    loop.advanceSeconds(1); // another offender: a second screenshot, no new title or warning
    runner.finishAll();
    EXPECT_EQ(evidence.shots.size(), 2u);
    desktop.show("veyla", "veyla", "Warning! Recorded session!", ownPid);
    loop.advanceSeconds(1);
    EXPECT_TRUE(system->isCheatRecordStarted);
    EXPECT_EQ(window.warnings.size(), 1u);
    EXPECT_EQ(system->currentCheatingVideoCount, 1);

    desktop.show("veyla", "veyla", "Exam", ownPid); // the exam browser ends it
    loop.advanceSeconds(1);
    EXPECT_FALSE(system->isCheatRecordStarted);
    ASSERT_EQ(exam->report.excel.size(), 1u);
    EXPECT_EQ(exam->report.excel[0].type, ExamReport::CheatingType::program);
    system->stopScanning();
    loop.advanceSeconds(5);
    EXPECT_EQ(exam->report.excel.size(), 1u);
}

TEST_F(SystemTest, StayingInOneOffenderSplitsAfter180SecondsWithoutFurtherScreenshots)
{
    start();
    desktop.show("XTerm", "xterm", "bash");
    system->startScanning();
    runner.finishAll();
    const size_t afterFirst = runner.calls.size();
    loop.advanceSeconds(181);
    bool composed = false;
    for (size_t i = afterFirst; i < runner.calls.size(); ++i)
        composed = composed || runner.calls[i].first.back().find("Program_cheat") != std::string::npos ||
                   runner.calls[i].first.back().find(".mp4") != std::string::npos;
    EXPECT_TRUE(composed);
    EXPECT_TRUE(system->isCheatRecordStarted);
    EXPECT_EQ(system->currentCheatingFileName, 2);
}

TEST_F(SystemTest, ScreenshotUploadCarriesTheProgramName)
{
    start();
    desktop.show("XTerm", "xterm", "bash");
    system->startScanning();
    runner.finishAll();
    desktop.show("Gedit", "gedit", "notes");
    loop.advanceSeconds(1);
    runner.finishAll();
    ASSERT_EQ(evidence.shots.size(), 2u);
    EXPECT_EQ(evidence.shots[0].name, "xterm");
    EXPECT_EQ(evidence.shots[1].name, "gedit");
    evidence.shots[0].handler(true);
    EXPECT_FALSE(fs::exists(evidence.shots[0].file));
    evidence.shots[1].handler(false); // refused: kept on disk
    EXPECT_TRUE(fs::exists(evidence.shots[1].file));
    system->stopScanning();
}

TEST_F(SystemTest, RunningRecordersUnlessScreenRecordingIsAllowed)
{
    start({{"allowed_p", "['kazam']"}});
    session.event().recordingProgramList = {"com.obsproject.obs-studio", "myrecorder"};
    desktop.processes = {{10, "bash", "bash"}, {11, "obs", "obs"}, {12, "kazam", "python3"}, {13, "myrecorder", "myrecorder"}};
    auto found = system->runningRecordingPrograms();
    ASSERT_TRUE(found);
    EXPECT_THAT(*found, ElementsAre(std::pair<std::string, std::string>{"obs", "obs"},
                                    std::pair<std::string, std::string>{"myrecorder", "myrecorder"}));
    session.event().canRecordScreen = true;
    EXPECT_FALSE(system->runningRecordingPrograms());
}

TEST_F(SystemTest, AutomationTestPassesWhenTheActiveWindowCanBeRead)
{
    start();
    std::optional<bool> allowed;
    std::string reason;
    desktop.show("XTerm", "xterm", "bash");
    system->checkAccess([&](bool ok, std::optional<AppError> e) {
        allowed = ok;
        reason = e ? e->text() : "";
    });
    loop.runPending();
    EXPECT_EQ(allowed, true);
    desktop.error = "No EWMH window manager is running, so the window in front cannot be read";
    system->checkAccess([&](bool ok, std::optional<AppError> e) {
        allowed = ok;
        reason = e ? e->text() : "";
    });
    loop.runPending();
    EXPECT_EQ(allowed, false);
    EXPECT_EQ(reason, desktop.error);
}
