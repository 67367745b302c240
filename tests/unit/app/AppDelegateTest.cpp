/*
 * Drives AppDelegate through start-up, a second instance, service messages, invitation and quiz
 * links, links that stop early, and quitting, all against fakes. RecordingShell turns each desktop
 * call into one text line and FakeExam sets the exam state. Fixture wires a temporary folder, a
 * ManualLoop, storage, the session reset and housekeeping into the delegate. The delegate's
 * version check is captured rather than sent: its endpoint path is recorded and its answer
 * callback is held until the test calls it. Links are parsed only after the loop's virtual time
 * passes AppDelegate::linkDelaySeconds, so tests advance the loop before they expect any parsing.
 */
#include "app/AppDelegate.h"
#include "app/SessionReset.h"
#include "app/StartGuard.h"
#include "app/StartupHousekeeping.h"

#include "ManualLoop.h"
#include "TempDir.h"
#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"
#include "storage/LocalStore.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// Records what the delegate asks of the desktop, one line per call.
struct RecordingShell final : AppDelegate::Shell {
    // Every call in order; tests compare the whole vector, so an extra or reordered call fails.
    std::vector<std::string> calls;
    // Above 1 the delegate starts by showing the termination alert, as SecondInstanceAsksFirst
    // checks.
    int instances = 1;
    // The other instance's id; nullopt stands for none being found.
    std::optional<std::int64_t> other;
    std::optional<NewVersion> splashVersion;

    int runningInstanceCount() override { return instances; }
    void showTerminationAlert() override { calls.push_back("alert"); }
    std::optional<std::int64_t> otherInstance() override { return other; }
    void terminateInstance(std::int64_t i) override { calls.push_back("terminate " + std::to_string(i)); }
    void activateInstance(std::int64_t i) override { calls.push_back("activate " + std::to_string(i)); }
    void loadFaceModels() override { calls.push_back("models"); }
    void openSplash(const std::optional<NewVersion>& v) override
    {
        splashVersion = v;
        calls.push_back(v ? "splash " + std::to_string(v->version) : "splash");
    }
    void openLogin(const std::string& id, const std::optional<std::string>& name) override
    {
        calls.push_back("login " + id + (name ? " " + *name : ""));
    }
    void openQuizScreen(Response::Event::Session s) override
    {
        // Indexed by the enum's integer value, so this array assumes expired, notStarted and
        // started are 0, 1 and 2.
        const char* names[] = {"expired", "notStarted", "started"};
        calls.push_back(std::string("quiz ") + names[static_cast<int>(s)]);
    }
    void presentError(const AppError& e) override { calls.push_back(std::string("error ") + e.what()); }
    void speakWelcome() override { calls.push_back("welcome"); }
    void terminateApplications(std::string_view id) override { calls.push_back("terminate " + std::string(id)); }
    void terminate() override { calls.push_back("quit"); }
    void pauseDownloads() override { calls.push_back("pause downloads"); }
};

struct FakeExam final : ExamProgress {
    bool running = false, ended = false, sent = false;
    bool isRunning() const override { return running; }
    bool hasEnded() const override { return ended; }
    bool isEverythingSent() const override { return sent; }
};

struct Fixture {
    test::TempDir dir;
    test::ManualLoop loop;
    RecordingShell shell;
    FakeExam exam;
    // Store and constants are rooted in the temporary folder, which the fixture's TempDir removes
    // afterwards.
    LocalStore store{dir / "config"};
    // The first path is the temporary exam folder that start-up and a newer release clear.
    GlobalConstants constants{{dir / "Veyla Exam", dir / "home", dir / "Documents"}};
    Response response;
    SessionReset reset{store, constants, response};
    std::vector<std::string> logged;
    std::ostringstream out;
    // Housekeeping log messages land in the same list as the delegate's, and its printed output
    // goes to out.
    StartupHousekeeping housekeeping{{dir / "Documents", dir / "Veyla Exam"}, [this](std::string_view m) { logged.emplace_back(m); }, out};
    std::vector<std::string> endpoints;
    // Empty until the delegate asks for a version check; links that stop before that leave it
    // empty.
    std::function<void(const Json&)> answer; // the pending version check
    // The parts in order: loop, shell, response, exam, reset, housekeeping, a system-info source
    // whose text is "info", the version-check sender and the logger.
    AppDelegate app{{loop, shell, response, exam, reset, housekeeping, [] { return std::string("info"); },
                     [this](Router::ClientCheck endpoint, std::function<void(const Json&)> onAnswer) {
                         endpoints.push_back(Router::path(endpoint, response));
                         answer = std::move(onAnswer);
                     },
                     [this](std::string_view m) { logged.emplace_back(m); }}};

    // A stored event code shows whether the session reset ran: a reset clears it, while links that
    // stop keep "OLD".
    Fixture() { store.set("OLD", LocalStore::Key::eventCode); }

    // Hands the link over, lets the delay pass and answers the version check.
    void launch(const std::string& url, const Json& versionAnswer = Json::object())
    {
        app.applicationOpenURLs({url});
        loop.advanceSeconds(AppDelegate::linkDelaySeconds);
        if (answer) {
            // The callback is taken out before it is called, so a new check made while answering
            // is not wiped by the reset that follows.
            auto a = std::move(answer);
            answer = nullptr;
            a(versionAnswer);
        }
    }
};

// Builds an eleven-field quiz link joined by -Q@Q: code, student code 42, an escaped name, start,
// end, 60, quiz address, title, an empty field, image address and the start token s1.
std::string quizURL(const std::string& code, const std::string& start, const std::string& end)
{
    return "veyla:Q@Q" + code + "-Q@Q42-Q@QAnna%20Lee-Q@Q" + start + "-Q@Q" + end +
           "-Q@Q60-Q@Qhttps://lms.example/q?id=1-Q@QQuiz-Q@Q-Q@Qhttps://lms.example/a.png-Q@Qs1";
}

} // namespace

// Three visible log files exceed the limit of two, so the log folder goes; the temporary exam
// folder is cleared and the system-info text is written.
TEST(AppDelegate, StartUpTidiesAndOpensTheSplash)
{
    Fixture f;
    for (auto name : {"a.log", "b.log", "c.log"})
        test::writeFile(f.dir / "Documents/Veyla-Logs" / name, "x");
    test::writeFile(f.dir / "Veyla Exam/Quiz/recordings/1.mov", "v");

    f.app.applicationDidFinishLaunching();

    EXPECT_TRUE(f.app.didFinishedLaunch);
    EXPECT_FALSE(fs::exists(f.dir / "Documents/Veyla-Logs"));
    EXPECT_EQ(test::readFile(f.dir / "Documents/system_info.txt"), "info");
    EXPECT_FALSE(fs::exists(f.dir / "Veyla Exam"));
    // Only one instance runs, so no alert comes before loading models and opening the splash.
    EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"models", "splash"}));
}

TEST(AppDelegate, SecondInstanceAsksFirst)
{
    // No with another instance activates it and quits; Yes terminates it and start-up goes on; No
    // with no other instance found also goes on with start-up.
    struct Case {
        std::optional<std::int64_t> other;
        std::string button;
        std::vector<std::string> calls;
    } cases[] = {
        {77, "No", {"alert", "activate 77", "quit"}},
        {77, "Yes", {"alert", "terminate 77", "models", "splash"}},
        {std::nullopt, "No", {"alert", "models", "splash"}},
    };
    for (const auto& c : cases) {
        // A new fixture per case, so each one starts from a delegate that has not launched.
        Fixture f;
        f.shell.instances = 2;
        f.shell.other = c.other;
        f.app.applicationDidFinishLaunching();
        f.app.actionYesorNoToClose(c.button);
        EXPECT_EQ(f.shell.calls, c.calls);
    }
}

TEST(AppDelegate, ServiceMessagesBeforeAndAfterStartUp)
{
    const std::string url = "veyla://service?%7B%22isRecording%22%3Atrue%7D";
    {
        // Before start-up a service message is logged, the service application is stopped and the
        // app quits, leaving isRecording false.
        Fixture f;
        f.app.applicationOpenURLs({url});
        EXPECT_EQ(f.logged, std::vector<std::string>{"Terminating..."});
        EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"terminate com.veyla.service", "quit"}));
        EXPECT_FALSE(f.app.isRecording.value());
    }
    {
        Fixture f;
        f.app.applicationOpenURLs({}); // an empty hand-over also counts as started
        // A malformed second message does not undo the first: isRecording stays true and nothing
        // is logged for it.
        f.app.applicationOpenURLs({url, "veyla://service?bad"});
        EXPECT_TRUE(f.app.isRecording.value());
        // A JSON array in place of an object is rejected with a decode failure line and no desktop
        // call.
        f.app.applicationOpenURLs({"veyla://service?%5B%5D"});
        EXPECT_EQ(f.logged, std::vector<std::string>{"FAILED to DECODE url: veyla://service?%5B%5D"});
        EXPECT_TRUE(f.shell.calls.empty());
    }
}

// Not running and no newer release: welcome, login and a session reset. A newer release: splash
// with its version and the exam folder cleared, no reset. A running exam: only the error, whatever
// the version answer.
TEST(AppDelegate, InvitationOpensTheLoginAfterTheChecks)
{
    struct Case {
        bool running;
        Json version;
        std::vector<std::string> calls;
        bool reset;
        bool folderCleared = false;
    } cases[] = {
        {false, Json::object(), {"welcome", "login EV7 Anna Lee"}, true},
        {false, Json{{"version", 3}, {"link", "https://dl.example"}}, {"models", "splash 3"}, false, true},
        {true, Json::object(), {std::string("error ") + StartGuard::examRunning}, false},
        // A newer release never clears the running exam's folder.
        {true, Json{{"version", 3}, {"link", "https://dl.example"}}, {std::string("error ") + StartGuard::examRunning}, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.exam.running = c.running;
        // A recording in the temporary exam folder shows afterwards whether the folder was
        // cleared.
        test::writeFile(f.dir / "Veyla Exam/Quiz/recordings/1.mov", "v");
        f.app.applicationOpenURLs({"veyla:!sprnt!-Q@QEV7/Anna%20Lee"});
        // Handing over a link marks the launch finished even without
        // applicationDidFinishLaunching.
        EXPECT_TRUE(f.app.didFinishedLaunch);
        // The parse falls between 0.4 and 0.5 seconds of virtual time, so only the second advance
        // sends the version check.
        f.loop.advanceSeconds(0.4);
        EXPECT_TRUE(f.endpoints.empty()); // parsed only after the delay
        f.loop.advanceSeconds(0.1);
        ASSERT_EQ(f.endpoints, std::vector<std::string>{"notification/mac_version2/"});
        f.answer(c.version);
        EXPECT_EQ(f.shell.calls, c.calls);
        // isInvited is set exactly in the case where the session reset ran.
        EXPECT_EQ(f.response.isInvited, c.reset);
        EXPECT_EQ(fs::exists(f.dir / "Veyla Exam/Quiz/recordings/1.mov"), !c.folderCleared);
        EXPECT_EQ(f.store.value(LocalStore::Key::eventCode), c.reset ? std::nullopt : std::optional<std::string>("OLD"));
    }
}

TEST(AppDelegate, QuizLinkStoresTheEventAndOpensTheScreenForItsWindow)
{
    DateFormatter dates("yyyy-MM-dd HH:mm");
    // Event code 3, with or without a leading zero, selects the older endpoint. Starting 10
    // minutes ahead gives notStarted, 10 minutes ago started; starting 61 or exactly 60 minutes
    // ago puts the 60-minute end in the past or at now, which is expired.
    struct Case {
        std::string code;
        int startOffsetMinutes; // start relative to now; the window lasts 60 minutes
        std::string endpoint;
        std::string screen;
    } cases[] = {
        {"3", 10, "notification/mac_version/", "quiz notStarted"},
        {"03", -10, "notification/mac_version/", "quiz started"},
        {"3a", -61, "notification/mac_version2/", "quiz expired"},
        {"EV", -60, "notification/mac_version2/", "quiz expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Fixture f;
        // The window is built from the manual clock's fixed wall time, so the chosen screen does
        // not depend on the real time.
        auto now = f.loop.clock().wallNow();
        auto start = now + std::chrono::minutes(c.startOffsetMinutes);
        auto url = quizURL(c.code, dates.string(start), dates.string(start + std::chrono::minutes(60)));
        f.launch(url);
        EXPECT_EQ(f.endpoints, std::vector<std::string>{c.endpoint});
        EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"welcome", c.screen}));
        ASSERT_TRUE(f.response.hasEvent());
        EXPECT_EQ(f.response.event().eventCode, c.code);
        EXPECT_EQ(f.response.event().studentName, "Anna Lee");
        // Quiz links set eventType 3 and clear the stored code, but unlike invitations do not mark
        // the response invited.
        EXPECT_EQ(f.response.eventType, 3);
        EXPECT_FALSE(f.response.isInvited);
        EXPECT_EQ(f.store.value(LocalStore::Key::eventCode), std::nullopt);
        EXPECT_EQ(f.logged, std::vector<std::string>{"moodle components are separated successfully"});
    }
}

TEST(AppDelegate, StoppedLinksLeaveTheSessionAlone)
{
    // Each link stops at a different stage: bad escapes, an empty invitation id, too few quiz
    // fields, an end that cannot be read, or an ended exam whose files are not all sent. In every
    // case the earlier event, eventType 1 and the stored code stay.
    struct Case {
        std::string url;
        bool ended, sent;
        std::vector<std::string> logged;
        std::vector<std::string> calls;
    } cases[] = {
        {"veyla:!sprnt!-Q@QEV%ZZ", false, false, {"Cannot remove percent encoding"}, {}},
        {"veyla:!sprnt!-Q@Q/", false, false, {"Cannot separate sprent components from urlString"}, {}},
        {"veyla:Q@Q1-Q@Q2", false, false, {"Cannot separate moodle components"}, {}},
        {quizURL("3", "2024-03-05 09:05", "later"), false, false,
         {"moodle components are separated successfully", "Unexpected start and end date captured!"}, {}},
        {quizURL("3", "2026-03-02 08:00", "2026-03-02 23:00"), true, false, {"moodle components are separated successfully"},
         {std::string("error ") + StartGuard::unsentFiles}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Fixture f;
        f.exam.ended = c.ended;
        f.exam.sent = c.sent;
        // The earlier event is installed directly so the test can check by pointer that it was not
        // replaced.
        auto previous = std::make_shared<Response::Event>(Response::Event::fromQuizLink({"PREV", "1", "Bo", "5", "https://x.example/", "P", "", "s"}));
        f.response._event = previous;
        f.launch(c.url);
        EXPECT_EQ(f.logged, c.logged);
        EXPECT_EQ(f.shell.calls, c.calls);
        EXPECT_EQ(f.response._event, previous);
        EXPECT_EQ(f.response.eventType, 1);
        EXPECT_EQ(f.store.value(LocalStore::Key::eventCode), "OLD");
    }
}

// On quit the service application is stopped before downloads pause, and closing the last window
// ends the app.
TEST(AppDelegate, QuittingStopsTheServiceAndPausesDownloads)
{
    Fixture f;
    f.app.applicationWillTerminate();
    EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"terminate com.veyla.service", "pause downloads"}));
    EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}
