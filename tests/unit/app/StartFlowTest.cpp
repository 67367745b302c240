/*
 * Drives the start-up screens' logic with no window and no network: SplashFlow, LoginFlow,
 * GoodLuckFlow and RecordingPrograms. Each fixture hands a flow lambdas that append a short label
 * to calls or screens. Instead of answering, they keep the completion callback, so a test decides
 * when the server replies and then checks the exact order of steps. ManualLoop supplies virtual
 * time to the splash, so delays and retries can be stepped in seconds. The login and good-luck
 * fixtures share CheckEntry::Steps for the program list, the forbidden-program alert, the brand
 * screen and the service launch.
 */
#include "app/GoodLuckFlow.h"
#include "app/LoginFlow.h"
#include "app/RecordingPrograms.h"
#include "app/SplashFlow.h"

#include "ManualLoop.h"
#include "TempDir.h"
#include "storage/LocalStore.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

// Builds a successful login answer. Json::update overwrites just the keys present in extra, so a
// test can flip one flag such as recording_programs, brand or mobile and keep the rest.
Json acceptedAnswer(Json extra = Json::object())
{
    Json answer = {{"status", "success"}, {"end", 0}, {"event_type", true}, {"code", "EVT-1"}, {"id", "7"},
                   {"eve_name", "Class: Exam"}, {"recording_programs", true}, {"brand", false}, {"mobile", false}};
    answer.update(extra);
    return answer;
}

// The splash's decisions in virtual time.
struct SplashFixture : ::testing::Test {
    test::ManualLoop loop;
    std::vector<std::string> screens;
    std::vector<Router::ClientCheck> endpoints;
    std::function<void(const Json&)> pendingAnswer;
    bool reachable = true;
    // The fetch lambda records which endpoint was asked and keeps onAnswer, so nothing answers
    // until a test calls pendingAnswer. The three screen lambdas append new N, login or failed in
    // the order the splash shows them.
    SplashFlow flow{loop,
                    [this](Router::ClientCheck endpoint, std::function<void(const Json&)> onAnswer) {
                        endpoints.push_back(endpoint);
                        pendingAnswer = std::move(onAnswer);
                    },
                    [this] { return reachable; },
                    {[this](const NewVersion& v) { screens.push_back("new " + std::to_string(v.version)); },
                     [this] { screens.push_back("login"); }, [this] { screens.push_back("failed"); }}};
};

TEST_F(SplashFixture, LoginOneSecondAfterTheAnswerWhenReachable)
{
    // nullopt means no release is known yet, so the splash must ask the server on the macVersion2
    // endpoint.
    flow.appear(std::nullopt);
    ASSERT_EQ(endpoints, std::vector<Router::ClientCheck>{Router::ClientCheck::macVersion2});
    loop.advanceSeconds(5);
    EXPECT_TRUE(screens.empty()) << "nothing happens before the server answers";
    // Version 2 is not newer, so the answer leads to login after a one-second delay. At 0.9 s
    // nothing is shown yet, and the last 0.1 s opens it.
    pendingAnswer(Json{{"version", 2}, {"link", "https://x.example/"}});
    loop.advanceSeconds(0.9);
    EXPECT_TRUE(screens.empty());
    loop.advanceSeconds(0.1);
    EXPECT_EQ(screens, std::vector<std::string>{"login"});
}

TEST_F(SplashFixture, NewerReleaseShowsTheNoticeAndNeverTheLogin)
{
    flow.appear(std::nullopt);
    // A numeric string counts as a version. 5 is newer, so the notice is shown, and even ten
    // seconds later the login never follows.
    pendingAnswer(Json{{"version", "5"}, {"link", "https://x.example/"}});
    loop.advanceSeconds(10);
    EXPECT_EQ(screens, std::vector<std::string>{"new 5"});
}

TEST_F(SplashFixture, KnownReleaseIsOfferedWithoutAsking)
{
    // A release already known is shown at once, with no request sent and no time advanced.
    flow.appear(NewVersion{3, "https://x.example/"});
    EXPECT_TRUE(endpoints.empty());
    EXPECT_EQ(screens, std::vector<std::string>{"new 3"});
}

TEST_F(SplashFixture, ConnectionFailedUntilTheRouteReturns)
{
    // With the route down, an unusable answer gives the failed screen after one second. The flow
    // keeps checking reachable while it waits. Within one second of reachable turning true the
    // login opens, the wait ends, and later ticks do not open it again.
    reachable = false;
    flow.appear(std::nullopt);
    pendingAnswer(Json::array());
    loop.advanceSeconds(1);
    EXPECT_EQ(screens, std::vector<std::string>{"failed"});
    loop.advanceSeconds(30);
    EXPECT_EQ(screens.size(), 1u);
    reachable = true;
    loop.advanceSeconds(1);
    EXPECT_EQ(screens, (std::vector<std::string>{"failed", "login"}));
    EXPECT_FALSE(flow.waitingForNetwork());
    loop.advanceSeconds(5);
    EXPECT_EQ(screens.size(), 2u) << "the login opens once";
}

TEST(LoginValidation, MessagesInOrder)
{
    // The code is checked before the name, so an empty code wins even when both are empty.
    // fieldValue trims spaces, tabs and newlines from both ends before validation.
    struct Case {
        std::string code, name;
        std::optional<std::string> error;
    } cases[] = {
        {"", "", LoginFlow::emptyCode},
        {"  \n\t", "Ann", LoginFlow::emptyCode},
        {"CODE", " \n", LoginFlow::emptyName},
        {" CODE ", " Ann ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginFlow::validate(LoginFlow::fieldValue(c.code), LoginFlow::fieldValue(c.name)), c.error) << c.code << "/" << c.name;
    EXPECT_EQ(LoginFlow::fieldValue("  5C07 \n"), "5C07");
}

// calls records screen and step events in order, and sent records the trimmed code and name each
// login request received. loginAnswer, programsAnswer and brandDone hold the pending completions
// so each test answers when it chooses. running is what the program scan reports, and setting
// serviceStarts to false makes the service launch never complete.
struct LoginFixture : ::testing::Test {
    test::TempDir dir;
    LocalStore store{dir.path()};
    Response response;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> sent;
    std::function<void(const Json&)> loginAnswer, programsAnswer;
    std::function<void()> brandDone;
    std::vector<RecordingPrograms::Program> running;
    bool serviceStarts = true;

    // Builds fresh Parts bound to this fixture. A second LoginFlow made from it shares the same
    // store, response and recorders as the first.
    LoginFlow::Parts parts()
    {
        CheckEntry::Steps steps;
        steps.fetchRecordingPrograms = [this](auto done) { calls.push_back("programs?"); programsAnswer = done; };
        steps.runningPrograms = [this] { return running; };
        steps.showRecordingPrograms = [this](const std::string& names) { calls.push_back("alert " + names); };
        steps.showBrand = [this](auto done) { calls.push_back("brand"); brandDone = done; };
        // done runs only when serviceStarts is true, which imitates a launch that never finishes.
        steps.launchService = [this](auto done) {
            calls.push_back("service");
            if (serviceStarts)
                done();
        };
        return LoginFlow::Parts{response, store,
                                [this](const std::string& c, const std::string& n, auto done) {
                                    sent.emplace_back(c, n);
                                    loginAnswer = done;
                                },
                                [this] { calls.push_back("face"); }, steps};
    }
    LoginFlow::Screen screen()
    {
        return {[this] { calls.push_back("busy"); },
                [this](const std::string& e, bool empty) { calls.push_back("idle " + e + (empty ? " emptied" : "")); },
                [this] { calls.push_back("pairing"); }, [this] { calls.push_back("checks"); }};
    }
    // Declared after every field it reads, because members are built in declaration order and
    // parts() binds response and store by reference.
    LoginFlow flow{parts(), screen()};
};

TEST_F(LoginFixture, InvalidInputSendsNothing)
{
    // Whitespace-only code fails validation before busy is shown, so the only call is idle with
    // the empty-code message and no request is sent.
    flow.login("   ", "");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(calls, std::vector<std::string>{"idle Event code cannot be empty!"});
}

TEST_F(LoginFixture, RefusedCodeShowsTheReasonAndEmptiesTheFields)
{
    flow.login("WRONG", "Ann");
    ASSERT_EQ(sent.size(), 1u);
    flow.login("WRONG", "Ann"); // a second press while busy sends nothing
    EXPECT_EQ(sent.size(), 1u);
    // A failed status returns the screen to idle with the fields emptied, and neither an event nor
    // the code is stored.
    loginAnswer(Json{{"status", "failed"}});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "busy");
    EXPECT_EQ(calls[1].rfind("idle ", 0), 0u);
    EXPECT_NE(calls[1].find("emptied"), std::string::npos);
    EXPECT_FALSE(response.hasEvent());
    EXPECT_FALSE(store.value(LocalStore::Key::eventCode));
}

TEST_F(LoginFixture, AcceptedLoginStoresTheValuesAndHandsOver)
{
    // Padded input is trimmed before sending. With recording_programs false and mobile true, the
    // answer goes straight through face, service, pairing and checks. The code and name are stored
    // only on this full pass, and the next tests stop early and find the store empty.
    flow.login(" 5C07E2B1D49A0F3E8B6D21F ", " Ann Lee ");
    EXPECT_EQ(sent.front(), (std::pair<std::string, std::string>{"5C07E2B1D49A0F3E8B6D21F", "Ann Lee"}));
    loginAnswer(acceptedAnswer({{"recording_programs", false}, {"mobile", true}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "face", "service", "pairing", "checks"}));
    EXPECT_EQ(response.event().studentName, "Ann Lee");
    EXPECT_EQ(store.value(LocalStore::Key::eventCode), "5C07E2B1D49A0F3E8B6D21F");
    EXPECT_EQ(store.value(LocalStore::Key::eventUserName), "Ann Lee");
}

TEST_F(LoginFixture, ForbiddenProgramsBrandAndServiceRunInOrder)
{
    // The program list arrives as one string. The test expects it split on the separator shown,
    // trimmed and lowercased into recordingProgramList. A running program matching an entry raises
    // an alert naming it and stops the login before anything is stored.
    running = {{"OBS Studio", "com.obsproject.Studio"}, {"Files", "org.gnome.Nautilus"}};
    flow.login("CODE", "Ann");
    loginAnswer(acceptedAnswer({{"brand", true}}));
    EXPECT_EQ(calls.back(), "programs?");
    programsAnswer(Json{{"recording_programs_list", "OBS@#@zoom.us@#@ com.obsproject.studio "}});
    EXPECT_EQ(calls.back(), "alert OBS Studio") << "a running forbidden program stops the way in";
    EXPECT_EQ(response.event().recordingProgramList, (std::vector<std::string>{"obs", "zoom.us", "com.obsproject.studio"}));
    EXPECT_FALSE(store.value(LocalStore::Key::eventCode));

    // With nothing running, the same answer passes the check. The brand step then waits for
    // brandDone before the service launch and the checks. No pairing appears because mobile is
    // false in acceptedAnswer.
    running.clear();
    LoginFlow second{parts(), screen()};
    calls.clear();
    second.login("CODE", "Ann");
    loginAnswer(acceptedAnswer({{"brand", true}}));
    programsAnswer(Json{{"recording_programs_list", "OBS"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "face", "programs?", "brand"}));
    brandDone();
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "face", "programs?", "brand", "service", "checks"}));
}

TEST_F(LoginFixture, ServiceLaunchFailureStopsBeforeTheChecks)
{
    // The service never completes, so the flow stops right after launching it and stores no event
    // code.
    serviceStarts = false;
    flow.login("CODE", "Ann");
    loginAnswer(acceptedAnswer({{"recording_programs", false}}));
    EXPECT_EQ(calls.back(), "service");
    EXPECT_FALSE(store.value(LocalStore::Key::eventCode));
}

TEST_F(LoginFixture, AnswersAfterTheScreenWentAreDropped)
{
    // The flow is destroyed while its login answer is pending. The kept callback is then called
    // and must reach no screen lambda.
    auto gone = std::make_unique<LoginFlow>(parts(), screen());
    gone->login("CODE", "Ann");
    gone.reset();
    calls.clear();
    loginAnswer(acceptedAnswer());
    EXPECT_TRUE(calls.empty());
}

TEST(RecordingProgramsRunning, AllowedAndRecordableEventsPass)
{
    // Of the four apps, the one listed in allowed_p is exempt and the last is not on the forbidden
    // list, leaving two. The nameless match adds no text to names, so the result is the one name
    // followed by a comma and a space.
    Response::Event event(acceptedAnswer({{"recording_programs", true}, {"allowed_p", "['kazam']"}}));
    event.recordingProgramList = {"obs", "kazam", "simplescreenrecorder"};
    const std::vector<RecordingPrograms::Program> apps = {
        {"OBS", "obs"}, {"Kazam", "kazam"}, {std::nullopt, "SimpleScreenRecorder"}, {"Text", "gedit"}};
    auto found = RecordingPrograms::running(event, apps);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(RecordingPrograms::names(found), "OBS, ");
    // Once the event may record the screen, no program is reported at all.
    event.canRecordScreen = true;
    EXPECT_TRUE(RecordingPrograms::running(event, apps).empty());
}

// The fetch, brand and service steps complete at once, so only the team request is left pending,
// in teamAnswer.
struct GoodLuckFixture : ::testing::Test {
    Response response;
    std::vector<std::string> calls;
    std::function<void(const Json&)> teamAnswer;

    // Starts with an event already in response, built from the accepted login answer.
    GoodLuckFixture() { response._event = std::make_shared<Response::Event>(acceptedAnswer()); }

    GoodLuckFlow::Parts parts()
    {
        CheckEntry::Steps steps;
        steps.fetchRecordingPrograms = [this](auto done) {
            calls.push_back("programs?");
            done(Json{{"recording_programs_list", "obs"}});
        };
        steps.showRecordingPrograms = [this](const std::string& n) { calls.push_back("alert " + n); };
        steps.showBrand = [this](auto done) { calls.push_back("brand"); done(); };
        steps.launchService = [this](auto done) { calls.push_back("service"); done(); };
        return {response, [this](auto done) { calls.push_back("team?"); teamAnswer = done; },
                [this] { calls.push_back("received"); }, [this] { calls.push_back("face"); }, steps};
    }
    GoodLuckFlow::Screen screen()
    {
        return {[this] { calls.push_back("busy"); }, [this] { calls.push_back("idle"); },
                [this](const std::string& m) { calls.push_back("alert " + m); },
                [this](bool on) { calls.push_back(on ? "continue on" : "continue off"); },
                [this] { calls.push_back("pairing"); }, [this] { calls.push_back("checks"); }};
    }
};

TEST_F(GoodLuckFixture, PermissionsThenProgramsReceiptBrandServiceChecks)
{
    GoodLuckFlow flow(parts(), screen());
    // The second tap adds nothing to calls, so a tap while busy is ignored.
    flow.didTappedContinue();
    flow.didTappedContinue();
    Json permissions = {{"microphone", true}, {"face_rec", true}, {"is_monitor", true}, {"word_file", false},
                        {"excel_file", false}, {"scanning", false}, {"recording_type", "1"}, {"same_prof", false},
                        {"brand", true}, {"mobile", true}};
    // After the answer the order is: idle, program check, receipt, continue disabled, brand,
    // service, checks, and pairing last. This differs from the login flow, where pairing comes
    // before the checks.
    teamAnswer(permissions);
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "face", "team?", "idle", "programs?", "received", "continue off",
                                               "brand", "service", "checks", "pairing"}));
}

TEST_F(GoodLuckFixture, RefusalsAreShownAndStop)
{
    GoodLuckFlow flow(parts(), screen());
    flow.didTappedContinue();
    // An array answer shows the unknown-error alert and never returns to idle. An object that
    // lacks face_rec names that key in the alert.
    teamAnswer(Json::array());
    EXPECT_EQ(calls.back(), "alert Unknown error!");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "idle"), 0) << "the progress keeps running after an unknown answer";

    GoodLuckFlow second(parts(), screen());
    calls.clear();
    second.didTappedContinue();
    teamAnswer(Json{{"microphone", true}});
    EXPECT_EQ(calls.back(), "alert Undefined key `face_rec`");
}

} // namespace
