/*
 * Scenario tests for ExamViewController over DashboardWorld, with an event that carries a start
 * URL, microphone, face_rec and with_url. They cover the start handshake and its retry countdown,
 * a path that opens the browser without a server start, close refusal, end confirmation, removal
 * and ordinary end with their final uploads, scan notices, chat, document creation and device
 * loss. Time moves only through the manual loop: advanceSeconds fires timers and runPending runs
 * queued tasks. Server answers are played by calling the callbacks the fakes stored, in whatever
 * order each scenario needs.
 */
#include "DashboardFakes.h"

#include "ScopedEnv.h"

#include <gmock/gmock.h>

#include <fstream>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

struct ExamViewControllerTest : ::testing::Test, DashboardWorld {
    void SetUp() override
    {
        // The url is what the browser must open once monitoring starts.
        setEvent({{"url", "https://quiz.example/attempt"}, {"microphone", true}, {"face_rec", true}, {"with_url", true}});
        make();
    }
};

TEST_F(ExamViewControllerTest, StartRetriesWhileRefusedThenStartsMonitoringOnce)
{
    controller->appear();
    // A second appear must not send a second start request.
    controller->appear();
    ASSERT_EQ(server.starts.size(), 1u);
    // An empty answer counts as a refusal and starts a 5-second retry countdown.
    server.starts.back()(std::nullopt); // the server refuses
    loop.runPending();
    EXPECT_EQ(view.statuses.back(), "Unable to start Exam!\nRetry in 5 seconds");
    // Every status text is mirrored to the browser's remaining-time display.
    EXPECT_EQ(browser.remaining, view.statuses);
    // After 4 of the 5 seconds the text reads 1, and no new request has been sent. The retry goes
    // out only when the fifth second passes.
    loop.advanceSeconds(4);
    EXPECT_EQ(view.statuses.back(), "Unable to start Exam!\nRetry in 1 seconds");
    EXPECT_EQ(server.starts.size(), 1u);
    loop.advanceSeconds(1);
    ASSERT_EQ(server.starts.size(), 2u);
    server.starts.back()(Json{{"remaining_time", 90}});
    loop.runPending();
    // Calling this again must not repeat any start-up step, which is why each line appears once in
    // the expected sequence.
    controller->startExamMonitoring(); // the browser's attempt page opening again
    EXPECT_THAT(calls.lines, ElementsAre("dashboard shown", "spinner on", "spinner off", "upload system_info.txt", "publish online",
                                         "monitors started", "listening", "browser open https://quiz.example/attempt"));
    EXPECT_TRUE(exam->isRunning());
}

TEST_F(ExamViewControllerTest, RefusedStartShowsTheErrorAndStartsNothing)
{
    controller->appear();
    // A JSON string instead of an object is a malformed answer. It ends the spinner with an alert,
    // and the window stays closable because nothing was started.
    server.starts.back()(Json("started"));
    loop.runPending();
    EXPECT_THAT(calls.lines, ElementsAre("dashboard shown", "spinner on", "spinner off",
                                         "alert Unable to start the exam. Response isn't valid format!"));
    EXPECT_TRUE(controller->windowCanClose());
}

TEST_F(ExamViewControllerTest, QuizLinkOpensTheBrowserAtOnceAndMonitorsWhenItsPageSaysSo)
{
    // With this event type the controller opens the browser itself and sends no start request to
    // the server.
    session.eventType = 3;
    controller->appear();
    EXPECT_THAT(calls.lines, ElementsAre("dashboard shown", "dashboard hidden", "browser open https://quiz.example/attempt"));
    EXPECT_TRUE(server.starts.empty());
    EXPECT_TRUE(exam->isRunning());
    controller->startExamMonitoring();
    // Called twice, but the monitors must start only once.
    controller->startExamMonitoring();
    EXPECT_EQ(std::count(calls.lines.begin(), calls.lines.end(), "monitors started"), 1);
    // Quiz sessions keep their own time: no status reaches the browser.
    controller->examStatusDidChange("Remaining time: 5 minutes");
    EXPECT_THAT(browser.remaining, IsEmpty());
}

TEST_F(ExamViewControllerTest, CloseIsRefusedWhileTheExamRuns)
{
    EXPECT_TRUE(controller->windowCanClose());
    startExam();
    calls.lines.clear();
    // Refusing the close also asks the view to step aside.
    EXPECT_FALSE(controller->windowCanClose());
    EXPECT_THAT(calls.lines, ElementsAre("step aside"));
    controller->endExam();
    EXPECT_TRUE(controller->windowCanClose());
}

TEST_F(ExamViewControllerTest, EndConfirmationEndsOnlyOnOk)
{
    startExam();
    controller->confirmEndExam();
    EXPECT_EQ(calls.lines.back(), "confirm Do you want to end your exam?");
    // Declining leaves the exam running. Only an answer of true ends it.
    view.pendingAnswer(false);
    EXPECT_TRUE(exam->isRunning());
    controller->confirmEndExam();
    view.pendingAnswer(true);
    EXPECT_FALSE(exam->isRunning());
    EXPECT_TRUE(exam->isEnd());
}

TEST_F(ExamViewControllerTest, RemovalClosesTheWindowsAndItsWindowWaitsForTheReport)
{
    startExam();
    calls.lines.clear();
    receive(R"({"user":"t","type":"remove_student","value":true})");
    // Removal tears down in a fixed order: stop listening, disconnect the broker, close the
    // browser and side windows, show the removal window, and only then stop the monitors.
    EXPECT_THAT(calls.lines, ElementsAre("not listening", "broker disconnected", "browser closed", "side windows closed",
                                         "removal The instructor has REMOVED you from the event!", "monitors stopped"));
    ASSERT_TRUE(view.removalCanClose);
    // The removal window stays open until the final sending is done.
    EXPECT_FALSE(view.removalCanClose());
    loop.runPending();
    // The report and the (no) files reach the server.
    for (auto& upload : server.uploads)
        if (upload.fileName == "report.csv")
            upload.handler(true);
    loop.advanceSeconds(2);
    EXPECT_TRUE(view.removalCanClose());
    // The broker's later messages find no exam.
    calls.lines.clear();
    // The handler is called directly because the listener is gone. With the exam ended, even a
    // public chat has no effect.
    controller->messageHandler().handle(MQTT::Topic::sub, R"({"user":"t","type":"public_chat","value":"late"})");
    EXPECT_THAT(calls.lines, IsEmpty());
}

TEST_F(ExamViewControllerTest, OrdinaryEndShowsTheCloseScreenAndTellsItWhenAllIsSent)
{
    startExam();
    calls.lines.clear();
    // The same teardown as removal, except that the browser shows its close screen instead of a
    // removal window.
    controller->examTimeDidEnd();
    EXPECT_THAT(calls.lines, ElementsAre("not listening", "broker disconnected", "browser closed", "side windows closed",
                                         "close screen", "monitors stopped"));
    loop.runPending();
    for (auto& upload : server.uploads)
        if (upload.fileName == "report.csv")
            upload.handler(true);
    loop.advanceSeconds(2);
    loop.runPending();
    // The browser is told about the finished sending only after the report is acknowledged and the
    // follow-up delay has run.
    EXPECT_EQ(calls.lines.back(), "sending finished");
}

TEST_F(ExamViewControllerTest, ScanNoticesDownloadEveryOtherOneAndStoreThePagesOneAfterTheOther)
{
    startExam();
    calls.lines.clear();
    for (int i = 0; i < 3; ++i)
        receive(R"({"user":"m","type":"have_scan_file","value":true})");
    for (int i = 0; i < 2; ++i)
        receive(R"({"user":"m","type":"have_scan_file","value":true})");
    // Five notices, arriving in a burst of three and a burst of two, must yield exactly three
    // download requests.
    ASSERT_EQ(dashboardServer.downloads.size(), 3u);
    // Every download is written to this one path, which is why the stores must not overlap.
    const auto archive = constants.workingFolder("Physics", GlobalConstants::Working::mobile) / "images.zip";
    auto archiveText = [&] {
        std::ifstream in(archive);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    dashboardServer.downloads[0]("first-zip");
    dashboardServer.downloads[1]("second-zip");
    // A failed download stores nothing and is only logged.
    dashboardServer.downloads[2](std::nullopt);
    // The second archive waits until the first has been stored: both use the one file name.
    EXPECT_EQ(archiveText(), "first-zip");
    ASSERT_EQ(storing.size(), 1u);
    storing[0](true);
    EXPECT_EQ(archiveText(), "second-zip");
    ASSERT_EQ(storing.size(), 2u);
    // A failed store shows no notice, while the first, successful store did.
    storing[1](false); // a broken archive: no notice
    EXPECT_THAT(calls.lines, ElementsAre("download scans", "download scans", "download scans", "store scans images.zip", "notice",
                                         "store scans images.zip"));
    EXPECT_THAT(logText(), HasSubstr("Download zip file is failed!"));
}

TEST_F(ExamViewControllerTest, ChatLinesAreTrimmedSentAndDated)
{
    // The wall clock is set to 9:05:07, so both chat lines carry the time text "9:5:7".
    loop.manualClock().setWall(std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9) +
                               std::chrono::minutes(5) + std::chrono::seconds(7));
    startExam();
    calls.lines.clear();
    // Text made only of whitespace is rejected and never sent.
    EXPECT_FALSE(controller->sendChat(" \n\t "));
    EXPECT_TRUE(controller->sendChat("  I need a pencil \n"));
    receive(R"({"user":"t","type":"private_chat","value":"Use a pen"})");
    // The student's own line is marked true and the instructor's private reply false. Both are
    // trimmed and carry the clock's time.
    EXPECT_THAT(chat.messages, ElementsAre(Chat::Message{"I need a pencil", "9:5:7", true}, Chat::Message{"Use a pen", "9:5:7", false}));
    // A received private chat only brings up the messenger. The sent line goes to the server
    // without its surrounding whitespace.
    EXPECT_THAT(calls.lines, ElementsAre("send chat I need a pencil", "messenger"));
}

TEST_F(ExamViewControllerTest, DocumentIsMadeOnceAndReopenedNeverOverwritten)
{
    const auto resources = tmp / "resources";
    fs::create_directories(resources);
    std::ofstream(resources / "TEMPLATE.docx") << "template";
    // The controller finds TEMPLATE.docx through this environment variable.
    ScopedEnv env("VEYLA_RESOURCES", resources.string());
    session._event->studentName = "Ana";
    startExam();
    calls.lines.clear();

    // The first open copies the template into the home event folder under the session's report
    // file name.
    controller->openDocument(ExamViewController::Document::word);
    const auto file = constants.homeEventFolder("Physics") / session.reportFileName("docx");
    ASSERT_TRUE(fs::exists(file));
    std::ofstream(file) << "the student's answers";
    // The second open must reuse the edited file, not copy the template over it.
    controller->openDocument(ExamViewController::Document::word);

    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the student's answers");
    const auto name = file.filename().string();
    EXPECT_THAT(calls.lines, ElementsAre("open " + name, "open " + name));
    // Two opens of the same document still list it only once among the user's files.
    ASSERT_EQ(session.userFiles.size(), 1u);
    EXPECT_EQ(session.userFiles[0].filePath(), file);
    EXPECT_TRUE(constants.documentOpenedAt().has_value());

    // No spreadsheet template: an alert and nothing listed.
    controller->openDocument(ExamViewController::Document::excel);
    EXPECT_EQ(calls.lines.back(), "alert Creating `" + session.reportFileName("xlsx") + "` is failed");
    EXPECT_EQ(session.userFiles.size(), 1u);
}

TEST_F(ExamViewControllerTest, DeviceGoneAtATickEndsTheExamOnce)
{
    startExam();
    devices.microphone = false; // a restarting audio server, back before the tick
    // The microphone is missing for 2 seconds but back before the device check, so the exam keeps
    // running.
    loop.advanceSeconds(2);
    devices.microphone = true;
    loop.advanceSeconds(4);
    EXPECT_TRUE(exam->isRunning());
    devices.microphone = false;
    devices.camera = false;
    // Both devices are gone at the next check. Only one removal follows, and it names the
    // microphone, with none for the camera.
    loop.advanceSeconds(5);
    loop.runPending();
    EXPECT_FALSE(exam->isRunning());
    EXPECT_EQ(std::count(calls.lines.begin(), calls.lines.end(),
                         "removal You are disabled the Mic. So, You will be removed from the exam."),
              1);
    EXPECT_EQ(std::count_if(calls.lines.begin(), calls.lines.end(), [](const std::string& l) { return l.rfind("removal", 0) == 0; }), 1);
    loop.advanceSeconds(20);
    // After the exam ends, the device watcher has stopped, so the later seconds trigger nothing
    // more.
    EXPECT_FALSE(controller->deviceWatcher()->isWatching());
}

} // namespace
