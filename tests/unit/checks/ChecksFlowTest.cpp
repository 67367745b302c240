/*
 * Drives ChecksFlow end to end against fakes, with no devices, network or real time involved. A
 * ManualLoop supplies virtual time: posted work runs only on runPending, and timers fire only on
 * advanceSeconds. FakeServer records each request's path and virtual time and answers from a
 * swappable function. The fixture's Parts callbacks report device and broker results through
 * fields the tests flip between steps. The Screen callbacks record what the flow showed, so tests
 * assert on the last panel, the status line, the button states and the alerts. The last two tests
 * call the static capture and compose helpers directly.
 */
#include "ManualLoop.h"
#include "TempDir.h"

#include "checks/ChecksFlow.h"
#include "monitor/MonitorWindow.h"

#include <gmock/gmock.h>

#include <opencv2/imgcodecs.hpp>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using Panel = ChecksFlow::Panel;
using View = ChecksFlow::CurrentView;

namespace {

// The server as the checks see it: every request is recorded with its virtual time and
// answered on the loop from `answer` (none is a transport failure). Polls repeat every 3 s
// until the answer carries a Boolean "allowed", as the network's poll does.
struct FakeServer {
    ManualLoop& loop;
    Response& response;
    struct Sent {
        std::string path;
        double at;
    };
    // One entry per request, in send order, with the virtual second it was sent; paths() and
    // times() filter it.
    std::vector<Sent> sent;
    // Kept in step with `sent`, so endpoints[0] is the first request's typed endpoint, which tests
    // unpack with std::get.
    std::vector<Router::Endpoint> endpoints;
    // The default answer carries a Boolean "allowed" and "mobile_entered" true, so a permission
    // poll ends on its first tick and the companion check succeeds.
    std::function<std::optional<Json>(const std::string& path)> answer = [](const std::string&) {
        return std::optional<Json>(Json{{"status", "done"}, {"allowed", true}, {"mobile_entered", true}});
    };

    // Seconds since the virtual clock's epoch; the companion tests compare it with plain 0, 5, 10,
    // so that clock starts at zero.
    double now() const { return std::chrono::duration<double>(loop.clock().now().time_since_epoch()).count(); }
    void send(const Router::Endpoint& endpoint, Network::Completion completion)
    {
        const std::string path = Router::path(endpoint, response);
        sent.push_back({path, now()});
        endpoints.push_back(endpoint);
        // The answer is chosen when the request is sent, not when it is delivered, so an answer
        // that reads server.now() sees the send time.
        auto a = answer(path);
        // The completion is posted, never called inline, so the flow sees every answer only after
        // a runPending or advanceSeconds.
        loop.post([a, completion] { completion(a ? Network::Answer::success(*a) : Network::Answer::failure("The network connection was lost.")); });
    }
    platform::TimerHandle poll(Router::Notification::Permission request, std::function<void(bool)> completion)
    {
        // Shared by every tick and every completion: once one answer carries a Boolean "allowed",
        // later ticks send nothing and late answers are dropped, even though the returned timer
        // keeps firing.
        auto done = std::make_shared<bool>(false);
        auto tick = [this, request, completion, done] {
            if (*done)
                return;
            send(Router::Notification::Poll{request}, [completion, done](const Network::Answer& a) {
                // Failures, non-objects and answers without a Boolean "allowed" leave the poll
                // running for the next 3 s tick.
                if (*done || !a.isSuccess() || !a.value->is_object() || !a.value->contains("allowed") || !(*a.value)["allowed"].is_boolean())
                    return;
                *done = true;
                completion((*a.value)["allowed"].get<bool>());
            });
        };
        // The first check goes out at once and the rest every 3 s, which gives the t0, t0 + 3, t0
        // + 6 times the manual approval test expects.
        tick();
        return loop.every(platform::seconds(3), tick);
    }
    // Substring match, so a route fragment such as "check_manual_admission" collects every poll of
    // that kind.
    std::vector<std::string> paths(const std::string& part) const
    {
        std::vector<std::string> out;
        for (const auto& s : sent)
            if (s.path.find(part) != std::string::npos)
                out.push_back(s.path);
        return out;
    }
    std::vector<double> times(const std::string& part) const
    {
        std::vector<double> out;
        for (const auto& s : sent)
            if (s.path.find(part) != std::string::npos)
                out.push_back(s.at);
        return out;
    }
};

// cv::Mat takes rows first, so picture(400, 250) is 400 wide and 250 high; the shade fills all
// three channels alike.
Image picture(int width, int height, int shade = 120) { return Image(height, width, CV_8UC3, cv::Scalar(shade, shade, shade)); }

struct ChecksFlowTest : ::testing::Test {
    ManualLoop loop;
    TempDir dir;
    Response response;
    DeviceWaivers waivers;
    // The two empty braces start `sent` and `endpoints` empty; `answer` keeps its default.
    FakeServer server{loop, response, {}, {}};

    // What the screen was told.
    std::vector<ChecksFlow::PanelContent> panels;
    std::string statusText;
    bool spinner = false;
    // Optional, so "never set" stays distinct from a flow that set the button off.
    std::optional<bool> continueEnabled;
    std::optional<bool> requestEnabled;
    struct Alert {
        std::string title, message;
        // Calling it stands in for the student closing the alert, which is what lets the flow
        // retry.
        std::function<void()> dismissed;
    };
    std::vector<Alert> alerts;
    int closeWarningOff = 0;
    std::vector<ChecksFlow::Tutorial> tutorials;
    int dashboards = 0;

    // The devices and the broker.
    std::vector<std::function<void(const std::optional<AppError>&)>> connects;
    // Read on each connect call, so flipping it between retries changes only the next attempt.
    bool brokerUp = true;
    int controls = 0;
    // One 40x40 face by default; clearing it makes the chosen ID look faceless.
    std::vector<Image> idFacesFound{picture(40, 40)};
    int matches = 0;
    bool faceMatches = true;
    // When set, the microphone test finishes with an error carrying this text.
    std::optional<std::string> microphoneError;
    int microphoneTests = 0;
    int microphoneWatch = 0;
    bool virtualMachine = false;
    std::optional<std::string> screenError;
    bool automation = true;

    std::unique_ptr<ChecksFlow> flow;

    void SetUp() override
    {
        // The event must exist before the flow reads it; SetUp then turns off all five step flags
        // so each test opts into only the steps it needs.
        response._event = std::make_shared<Response::Event>(
            Json{{"status", "success"}, {"end", 0}, {"event_type", true}, {"code", "EV1"}, {"student_code", 7}, {"student_name", "Test Student"}});
        auto& e = response.event();
        e.manual_approve = e.canUseSameProf = e.canRecordFace = e.canUseMicrophone = e.mobile = false;
    }

    void make()
    {
        // Aggregate initialisation, so the callbacks must stay in the order ChecksFlow::Parts
        // declares its members.
        ChecksFlow::Parts parts{loop,
                                response,
                                waivers,
                                [this] { return dir.path(); },
                                [](const std::string&) {},
                                [this](std::function<void(const std::optional<AppError>&)> done) {
                                    // The broker's result is posted, so the flow waits, with its
                                    // spinner, until the loop runs.
                                    if (brokerUp)
                                        loop.post([done] { done(std::nullopt); });
                                    else
                                        loop.post([done] { done(AppError::custom("refused")); });
                                },
                                [this] { ++controls; },
                                [this](const Router::Endpoint& e, Network::Completion c) { server.send(e, std::move(c)); },
                                [this](const Router::Endpoint& e, Network::Completion c) { server.send(e, std::move(c)); },
                                [this](Router::Notification::Permission p, std::function<void(bool)> c) { return server.poll(p, std::move(c)); },
                                [this](const Image&) { return idFacesFound; },
                                [this](const Image&, std::function<void(bool)> verdict) {
                                    // Counted at the call, while the verdict arrives later on the
                                    // loop, so `matches` shows whether matching started even
                                    // before any runPending.
                                    ++matches;
                                    loop.post([this, verdict] { verdict(faceMatches); });
                                },
                                [this](std::function<void(std::optional<AppError>)> done) {
                                    ++microphoneTests;
                                    auto error = microphoneError;
                                    loop.post([done, error] { done(error ? std::optional<AppError>(AppError::custom(*error)) : std::nullopt); });
                                },
                                [this] { ++microphoneWatch; },
                                [this] { return virtualMachine; },
                                [this] { return screenError; },
                                [this](std::function<void(bool)> done) { loop.post([this, done] { done(automation); }); }};
        ChecksFlow::Screen screen{[this](const ChecksFlow::PanelContent& p) { panels.push_back(p); },
                                  [this](const std::string& text, bool spin) {
                                      statusText = text;
                                      spinner = spin;
                                  },
                                  [this](bool on) { continueEnabled = on; },
                                  [this](bool on) { requestEnabled = on; },
                                  [this](const std::string& title, const std::string& message, std::function<void()> dismissed) {
                                      alerts.push_back({title, message, std::move(dismissed)});
                                  },
                                  [this] { ++closeWarningOff; },
                                  [this](ChecksFlow::Tutorial t) { tutorials.push_back(t); },
                                  [this] { ++dashboards; }};
        flow = std::make_unique<ChecksFlow>(std::move(parts), std::move(screen));
    }
    // Builds a fresh flow each time, so a test may call it once per table row; runPending delivers
    // the posted answers but does not advance time.
    void start()
    {
        make();
        flow->start();
        loop.runPending();
    }
    // Panel::none stands for "no panel yet", which the table test expects when the flow goes
    // straight to the end.
    Panel shown() const { return panels.empty() ? Panel::none : panels.back().panel; }
    void scanAndChooseId()
    {
        // A 300x300 scan with a 60x60 crop, then a 400x250 ID one shade lighter than the default.
        flow->didScan(picture(300, 300), picture(60, 60));
        flow->didChooseId(picture(400, 250, 200));
    }
};

TEST_F(ChecksFlowTest, FirstStepFollowsTheEventSettings)
{
    struct Row {
        bool manual, sameProf, recordFace, microphone;
        Panel panel;
        bool idNumber;
        bool listens;
    };
    // Columns: manual, same profile, record face, microphone, expected panel, whether the ID
    // number field shows, whether the microphone is tested.
    const std::vector<Row> rows{
        {true, true, false, false, Panel::faceAndId, true, false}, // manual approval wins
        {false, true, true, false, Panel::faceOnly, false, false},
        {false, false, true, false, Panel::faceAndId, false, false},
        {false, false, false, true, Panel::none, false, true},     // no face step: the microphone
        {false, false, false, false, Panel::none, false, false},   // nothing at all: on to the end
    };
    for (const auto& row : rows) {
        // Counters are reset per row; start() replaces the flow, but the event is shared and
        // rewritten below.
        panels.clear();
        dashboards = microphoneTests = 0;
        auto& e = response.event();
        e.manual_approve = row.manual;
        e.canUseSameProf = row.sameProf;
        e.canRecordFace = row.recordFace;
        e.canUseMicrophone = row.microphone;
        start();
        // The streamed flags name the failing row.
        EXPECT_EQ(shown(), row.panel) << row.manual << row.sameProf << row.recordFace;
        if (row.panel != Panel::none) {
            EXPECT_EQ(panels.back().showIdNumber, row.idNumber);
            EXPECT_EQ(continueEnabled, false);
            EXPECT_EQ(flow->currentView(), View::faceIdScaning);
        }
        EXPECT_EQ(microphoneTests, row.listens ? 1 : 0);
        EXPECT_EQ(dashboards, row.panel == Panel::none ? 1 : 0);
    }
}

TEST_F(ChecksFlowTest, BrokerFailureAlertsAndTriesAgainUntilConnectedThenRunsTheChecks)
{
    response.event().canRecordFace = true;
    brokerUp = false;
    make();
    flow->start();
    // Checked before runPending: the refused connection is still queued, so only the waiting state
    // can be seen.
    EXPECT_TRUE(spinner) << "the connection's wait shows the spinner";
    loop.runPending();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Unable to connect server");
    EXPECT_EQ(alerts[0].message, "Please enter your system password to validate your computer in order to connect exam server");
    // Dismissing the alert starts the next connection attempt, which the following runPending
    // resolves.
    alerts[0].dismissed();
    loop.runPending();
    ASSERT_EQ(alerts.size(), 2u) << "a second failure alerts again";
    EXPECT_EQ(dashboards, 0) << "the checks are never skipped";
    EXPECT_TRUE(panels.empty());
    // Raised before the second dismissal, so the third attempt connects and the checks begin.
    brokerUp = true;
    alerts[1].dismissed();
    loop.runPending();
    EXPECT_EQ(shown(), Panel::faceAndId);
    EXPECT_EQ(dashboards, 0);
}

TEST_F(ChecksFlowTest, ContinueNeedsTheStudentsOwnScanAndCancelResetsTheCount)
{
    response.event().canRecordFace = true;
    // Only a scan taken in this step counts, so the stored profile picture must not enable
    // Continue.
    response.setProfileImage(picture(100, 100)); // the login's profile picture is no scan
    start();
    response.faceCount = 1; // a capture evaluated in the scan window, not accepted
    flow->didChooseId(picture(400, 250));
    EXPECT_EQ(continueEnabled, false);
    // Cancelling discards the pending evaluation and sets the face count back to 0.
    flow->scanCancelled();
    EXPECT_EQ(response.faceCount, 0);
    EXPECT_FALSE(flow->isContinueEnabled());
    flow->didScan(picture(300, 300), picture(60, 60));
    EXPECT_EQ(continueEnabled, true);
    // A nullopt choice clears the ID, so Continue is disabled again even though the scan stays.
    flow->didChooseId(std::nullopt); // a file that is no picture
    EXPECT_EQ(continueEnabled, false);
}

TEST_F(ChecksFlowTest, ManualApprovalMatchesUploadsAPictureWithTheNumberAndPollsUntilAdmitted)
{
    auto& e = response.event();
    e.manual_approve = e.canUseMicrophone = true;
    int admissionPolls = 0;
    // The first two admission polls lack "allowed" and the third allows, so polling ends on the
    // tick at t0 + 6.
    server.answer = [&](const std::string& path) -> std::optional<Json> {
        if (path.find("check_manual_admission") != std::string::npos)
            return ++admissionPolls < 3 ? Json{{"status", "done"}} : Json{{"status", "done"}, {"allowed", true}};
        return Json{{"status", "success"}};
    };
    microphoneError = "Your Mic is not working";
    start();
    scanAndChooseId();
    // An ID of only whitespace is rejected with an alert before any matching or upload.
    flow->didTapContinue("   \n");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "The student ID shouldn't be empty!");
    EXPECT_EQ(shown(), Panel::faceAndId) << "nothing else happens";

    // Taken before Continue: runPending does not move the clock, so the first poll is stamped t0.
    const double t0 = server.now();
    // Surrounding whitespace is trimmed, as the stored "A-123" shows.
    flow->didTapContinue("  A-123 \n");
    loop.runPending();
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(response.studentEnteredId, "A-123");
    EXPECT_EQ(statusText, "Processing your information, please wait...");
    EXPECT_TRUE(spinner);
    ASSERT_EQ(server.paths("allow_manual_admission").size(), 1u);
    // The upload is the first request, which comes before any admission poll.
    const auto& upload = std::get<Router::Notification::Upload>(server.endpoints[0]);
    const auto& admission = std::get<Router::Notification::Upload::allowManualAdmition>(upload.value);
    EXPECT_TRUE(admission.matched);
    const Image stored = cv::imread(admission.file.string());
    EXPECT_EQ(admission.file.filename(), "faceidcard.jpg");
    // 400 rows is the height composeFaceAndId gives when the ID number is drawn under the
    // pictures.
    EXPECT_EQ(stored.rows, 400);
    // The 300-wide face plus 480 for the ID, the same ID width the compose test gets from an
    // 800-wide card.
    EXPECT_EQ(stored.cols, 300 + 480);
    ASSERT_TRUE(response.studentFaceAndIDURL);

    // Six seconds fire the ticks at t0 + 3 and t0 + 6; the third answer allows admission.
    loop.advanceSeconds(6);
    EXPECT_EQ(server.times("check_manual_admission"), (std::vector<double>{t0, t0 + 3, t0 + 6})) << "polled every 3 s";
    EXPECT_EQ(microphoneTests, 1) << "admitted: the microphone step";
    // The microphone error is posted, so the error panel appears only after this run.
    loop.runPending();
    EXPECT_EQ(flow->currentView(), View::audioTestingError);
    EXPECT_EQ(shown(), Panel::audioError);
    EXPECT_EQ(panels.back().message, "Your Mic is not working");
    // Thirty more seconds send nothing, because the shared done flag stops the ticks.
    loop.advanceSeconds(30);
    EXPECT_EQ(server.paths("check_manual_admission").size(), 3u) << "the poll ends with the answer";
}

TEST_F(ChecksFlowTest, MismatchShowsTheErrorPanelAndBackDropsThatAttempt)
{
    response.event().manual_approve = true;
    faceMatches = false;
    // Admission polls never carry "allowed", so polling would go on until something stops it.
    server.answer = [](const std::string& path) -> std::optional<Json> {
        if (path.find("check_manual_admission") != std::string::npos)
            return Json{{"status", "done"}};
        return Json{{"status", "success"}};
    };
    start();
    scanAndChooseId();
    flow->didTapContinue("7");
    loop.runPending();
    EXPECT_EQ(shown(), Panel::faceIdError);
    const auto& upload = std::get<Router::Notification::Upload>(server.endpoints[0]);
    EXPECT_FALSE(std::get<Router::Notification::Upload::allowManualAdmition>(upload.value).matched);
    // Lets one more poll go out, so the count below includes a running poll.
    loop.advanceSeconds(3);
    const auto polls = server.paths("check_manual_admission").size();
    // Back drops the failed attempt and stops its poll, but keeps the scan and ID, so Continue
    // stays enabled.
    flow->didTapBack();
    EXPECT_EQ(shown(), Panel::faceAndId);
    EXPECT_EQ(continueEnabled, true);
    loop.advanceSeconds(30);
    EXPECT_EQ(server.paths("check_manual_admission").size(), polls);
}

TEST_F(ChecksFlowTest, IdWithoutAFaceShowsTheErrorPanelWithoutMatching)
{
    response.event().manual_approve = true;
    // With no face found on the ID the flow stops before matching, so nothing is uploaded.
    idFacesFound.clear();
    start();
    scanAndChooseId();
    flow->didTapContinue("7");
    loop.runPending();
    EXPECT_EQ(shown(), Panel::faceIdError);
    EXPECT_EQ(matches, 0);
    EXPECT_TRUE(server.sent.empty());
}

TEST_F(ChecksFlowTest, RefusedAdmissionStaysOnTheDeniedLine)
{
    response.event().manual_approve = true;
    // Every request, upload and poll alike, answers with "allowed" false.
    server.answer = [](const std::string&) -> std::optional<Json> { return Json{{"status", "done"}, {"allowed", false}}; };
    start();
    scanAndChooseId();
    flow->didTapContinue("7");
    loop.runPending();
    // The denied line keeps the spinner and turns off the close warning once; nothing moves the
    // flow on.
    EXPECT_EQ(statusText, "Instructor denied your request.");
    EXPECT_TRUE(spinner);
    EXPECT_EQ(closeWarningOff, 1);
    EXPECT_EQ(microphoneTests, 0);
    EXPECT_EQ(dashboards, 0);
}

TEST_F(ChecksFlowTest, FaceOnlyStoresTheScanAndGoesOn)
{
    response.event().canUseSameProf = true;
    start();
    flow->didScan(picture(300, 300), picture(60, 60));
    EXPECT_EQ(continueEnabled, true);
    flow->didTapContinue();
    loop.runPending();
    ASSERT_TRUE(response.studentFaceAndIDURL);
    // The stored picture is the 300x300 scan alone, with no ID joined to it.
    EXPECT_EQ(cv::imread(response.studentFaceAndIDURL->filePath().string()).rows, 300);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(ChecksFlowTest, CameraWaiverStillListensToTheStudent)
{
    auto& e = response.event();
    e.canRecordFace = e.canUseMicrophone = true;
    start();
    // The camera waiver shows a disabled "Camera Permission Required!" panel while the request
    // runs.
    flow->didChooseNoCamera();
    EXPECT_EQ(flow->currentView(), View::cameraScaning);
    ASSERT_GE(panels.size(), 2u);
    EXPECT_EQ(panels.back().title, "Camera Permission Required!");
    EXPECT_FALSE(panels.back().buttonEnabled);
    // This run delivers the waiver request and the default-allowed permission poll, which records
    // the waiver and starts the microphone test.
    loop.runPending();
    EXPECT_EQ(server.paths("allow_no_cam").size(), 1u);
    EXPECT_EQ(server.paths("check_cam_permission").size(), 1u);
    EXPECT_TRUE(waivers.camera);
    EXPECT_FALSE(waivers.microphone);
    EXPECT_EQ(microphoneTests, 1) << "the microphone step follows a camera waiver";
    // The microphone result was posted by the previous run, so this one delivers it, starts the
    // microphone watch and ends the checks.
    loop.runPending();
    EXPECT_EQ(microphoneWatch, 1);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(ChecksFlowTest, RequestAnswersAndRefusal)
{
    struct Row {
        std::optional<Json> answer;
        std::optional<std::string> alert;
    };
    // "DONE" counts as done whatever its case; "pending" is shown as it stands; a missing status
    // or a non-object gives the generic alert; nullopt is a transport failure.
    const std::vector<Row> rows{
        {Json{{"status", "DONE"}}, std::nullopt},
        {Json{{"status", "pending"}}, "pending"},
        {Json{{"state", "done"}}, "Unknown error while sending request!"},
        {Json("done"), "Unknown error while sending request!"},
        {std::nullopt, "The network connection was lost."},
    };
    response.event().canUseMicrophone = true;
    microphoneError = "Microphone is not connected to this computer!";
    for (const auto& row : rows) {
        alerts.clear();
        panels.clear();
        // Captures the row by reference, which holds because every answer is delivered inside this
        // iteration.
        server.answer = [&](const std::string& path) -> std::optional<Json> {
            if (path.find("allow_no_mic") != std::string::npos)
                return row.answer;
            // Every permission poll refuses, so a request that is sent ends on the refusal panel.
            return Json{{"status", "done"}, {"allowed", false}};
        };
        start();
        ASSERT_EQ(shown(), Panel::audioError);
        EXPECT_EQ(panels.back().message, "Microphone is not connected to this computer!");
        flow->didTapSendRequest();
        EXPECT_EQ(requestEnabled, false);
        loop.runPending();
        if (row.alert) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].message, *row.alert);
            // Dismissing any failure alert turns the request button back on.
            alerts[0].dismissed();
            EXPECT_EQ(requestEnabled, true) << "the student may ask again";
            continue;
        }
        ASSERT_EQ(shown(), Panel::requestRefused);
        EXPECT_EQ(panels.back().title, "NoAudio Request is Sent");
        EXPECT_EQ(panels.back().message, "Your request was denied by the instructor.\nYou may close this application.");
        EXPECT_EQ(closeWarningOff, 1);
        EXPECT_FALSE(waivers.microphone);
    }
}

TEST_F(ChecksFlowTest, VirtualMachineNeedsTheInstructor)
{
    virtualMachine = true;
    start();
    ASSERT_EQ(shown(), Panel::requestOffer);
    EXPECT_EQ(panels.back().title, "Virtual Environment Detected");
    EXPECT_EQ(panels.back().message, "Click 'Send Request' to notify your instructor and wait for their approval.");
    EXPECT_EQ(flow->currentView(), View::virtualBox);
    // Continue on the virtual machine step goes straight to the end.
    flow->didTapContinue(); // continue on this step means the instructor allowed it
    loop.runPending();
    EXPECT_EQ(dashboards, 1);

    dashboards = 0;
    panels.clear();
    // The check_v_m poll refuses, so this second run ends on the refusal panel and never reaches
    // the end.
    server.answer = [](const std::string& path) -> std::optional<Json> {
        return path.find("check_v_m") != std::string::npos ? Json{{"allowed", false}} : Json{{"status", "done"}};
    };
    start();
    flow->didTapSendRequest();
    loop.runPending();
    EXPECT_EQ(shown(), Panel::requestRefused);
    EXPECT_EQ(panels.back().title, "VMware Request is Sent");
    EXPECT_EQ(dashboards, 0);
}

TEST_F(ChecksFlowTest, CompanionJoiningAt12SecondsEndsTheStepOnceAtTheCheckOf15)
{
    response.event().mobile = true;
    double joinedAt = 12;
    server.answer = [&](const std::string& path) -> std::optional<Json> {
        if (path.find("check_mobile_server_com") != std::string::npos)
            return Json{{"status", "done"}, {"mobile_entered", server.now() >= joinedAt}};
        return Json{{"status", "done"}};
    };
    start();
    EXPECT_EQ(statusText, "Connecting to Veyla Companion App...");
    loop.advanceSeconds(60);
    EXPECT_EQ(server.times("check_mobile_server_com"), (std::vector<double>{0, 5, 10, 15}));
    // One control start and one dashboard: the step ends exactly once.
    EXPECT_EQ(controls, 1);
    EXPECT_EQ(dashboards, 1);
    EXPECT_NE(shown(), Panel::mobileError);

    // A repeat run after the end, and the late answers of the old one, do nothing more.
    flow->processMobileTest();
    loop.advanceSeconds(60);
    EXPECT_EQ(controls, 1);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(ChecksFlowTest, CompanionNeverSeenShowsTheFailurePanelAndARepeatRunsAgain)
{
    response.event().mobile = true;
    bool entered = false;
    server.answer = [&](const std::string& path) -> std::optional<Json> {
        if (path.find("check_mobile_server_com") != std::string::npos)
            return Json{{"status", "done"}, {"mobile_entered", entered}};
        return Json{{"status", "done"}, {"allowed", true}};
    };
    start();
    // Checks at 0, 5, 10, 15 and 20 all miss; the failure panel appears only at 20.
    loop.advanceSeconds(19);
    EXPECT_NE(shown(), Panel::mobileError);
    loop.advanceSeconds(1);
    EXPECT_EQ(shown(), Panel::mobileError);
    EXPECT_EQ(statusText, "");
    EXPECT_EQ(server.paths("check_mobile_server_com").size(), 5u);

    // Repeat while a first repeat still runs: only the newest run acts.
    flow->processMobileTest();
    loop.advanceSeconds(2);
    flow->processMobileTest();
    entered = true;
    loop.advanceSeconds(60);
    EXPECT_EQ(controls, 1);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(ChecksFlowTest, CompanionFailuresAndOddAnswers)
{
    response.event().mobile = true;
    // Every request fails at the transport.
    server.answer = [](const std::string&) -> std::optional<Json> { return std::nullopt; };
    start();
    loop.advanceSeconds(9.9);
    EXPECT_NE(shown(), Panel::mobileError);
    loop.advanceSeconds(0.1);
    // The failed run ends 10 s after its first failed check, at 0.
    EXPECT_EQ(shown(), Panel::mobileError) << "10 s after the first failed request";
    loop.advanceSeconds(30);
    // Checks went out at 0, 5 and 10; none follow once the run has failed.
    EXPECT_EQ(server.paths("check_mobile_server_com").size(), 3u) << "the failed run's later checks were cancelled";

    // An array is no object, so the repeat's first check answers with an alert instead of a
    // result.
    server.answer = [](const std::string&) -> std::optional<Json> { return Json::array(); };
    flow->processMobileTest();
    loop.advanceSeconds(0.1);
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().message, "errrrrrrrrrrrrorrrr");
}

TEST_F(ChecksFlowTest, CompanionRequestUploadsThenWaitsForTheInstructor)
{
    response.event().mobile = true;
    bool allowed = true;
    server.answer = [&](const std::string& path) -> std::optional<Json> {
        if (path.find("check_mobile_server_com") != std::string::npos)
            return Json{{"status", "done"}, {"mobile_entered", false}};
        if (path.find("check_mobile_permission") != std::string::npos)
            return Json{{"allowed", allowed}};
        return Json{{"status", "success"}};
    };
    start();
    loop.advanceSeconds(20);
    ASSERT_EQ(shown(), Panel::mobileError);
    flow->didTapSendMobileRequest();
    // The waiting line shows at once, before the upload is delivered.
    EXPECT_EQ(statusText, "Waiting for instructor approval...");
    loop.runPending();
    ASSERT_EQ(server.paths("allow_no_mobile").size(), 1u);
    EXPECT_EQ(server.paths("check_mobile_permission").size(), 1u);
    EXPECT_EQ(dashboards, 1);
    // Entry by the instructor's permission reaches the end without starting the control.
    EXPECT_EQ(controls, 0);
}

TEST_F(ChecksFlowTest, MissingPermissionsOpenTheTutorial)
{
    screenError = "Can't record screen!";
    start();
    // The screen recording error opens its tutorial during start.
    EXPECT_EQ(tutorials, std::vector<ChecksFlow::Tutorial>{ChecksFlow::Tutorial::screenRecord});
    tutorials.clear();
    screenError.reset();
    automation = false;
    start();
    loop.runPending();
    // With screen recording fine, a refused automation test opens the accessibility tutorial
    // instead, and the checks stop there.
    EXPECT_EQ(tutorials, std::vector<ChecksFlow::Tutorial>{ChecksFlow::Tutorial::accessablity});
    EXPECT_EQ(dashboards, 0);
}

TEST(ChecksFlowCapture, CentredSquareAndTheCount)
{
    // 1280 wide and 720 high; the white square starts at (460, 180), that is (1280 - 360) / 2 and
    // (720 - 360) / 2.
    Image frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    frame(cv::Rect(460, 180, 360, 360)).setTo(cv::Scalar(255, 255, 255));
    int faces = 1;
    // The finder always reports one 10x10 region; the counter alone sets how many faces are seen.
    auto finder = [](const Image& square) { return std::vector<Image>{square(cv::Rect(0, 0, 10, 10))}; };
    auto counter = [&](const Image&) { return faces; };
    // 0.5 of the shorter side, 720, gives a 360 square centred on the frame, exactly the white
    // patch.
    auto capture = ChecksFlow::evaluateCapture(frame, 0.5, finder, counter);
    EXPECT_EQ(capture.square.size(), cv::Size(360, 360));
    EXPECT_EQ(cv::countNonZero(capture.square.reshape(1) != 255), 0) << "centred";
    EXPECT_TRUE(capture.face);
    EXPECT_EQ(capture.message, "");
    faces = 2;
    capture = ChecksFlow::evaluateCapture(frame, 0.5, finder, counter);
    EXPECT_EQ(capture.count, 2);
    EXPECT_FALSE(capture.face);
    EXPECT_EQ(capture.message, "Please make sure its only YOU in the frame.");
    faces = 0;
    // With no faces the message asks for another try; a ratio of 2.0 is capped at the shorter
    // side, so the square is 720 by 720.
    EXPECT_EQ(ChecksFlow::evaluateCapture(frame, 2.0, finder, counter).message, "Please try again.");
    EXPECT_EQ(ChecksFlow::evaluateCapture(frame, 2.0, finder, counter).square.size(), cv::Size(720, 720)) << "at most the smaller side";
}

TEST(ChecksFlowCompose, SizesAndTheIdNumber)
{
    const Image face(360, 360, CV_8UC3, cv::Scalar(10, 20, 30));
    // 800 wide, 500 high; the output gives it 480 columns beside the 360 of the face.
    const Image id(500, 800, CV_8UC3, cv::Scalar(200, 200, 200));
    const Image plain = ChecksFlow::composeFaceAndId(face, id, false, "123");
    // Without the number the output is 300 rows high.
    EXPECT_EQ(plain.size(), cv::Size(360 + 480, 300));
    // Passed in so both numbered images share the same plain background and differ only in the
    // drawn text.
    const Image background(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
    const Image withNumber = ChecksFlow::composeFaceAndId(face, id, true, "ID 123", background);
    const Image noNumber = ChecksFlow::composeFaceAndId(face, id, true, "", background);
    // Drawing the number adds 100 rows under the pictures, for 400 in all.
    EXPECT_EQ(withNumber.size(), cv::Size(360 + 480, 400));
    // Rows 330 to 370 lie in the added band, so only the number changes them, while the top 300
    // rows match exactly.
    EXPECT_GT(cv::norm(withNumber.rowRange(330, 370), noNumber.rowRange(330, 370)), 0) << "the number is drawn below the pictures";
    EXPECT_EQ(cv::norm(withNumber.rowRange(0, 300), noNumber.rowRange(0, 300)), 0);
    // An empty ID gives an empty result rather than a picture.
    EXPECT_TRUE(ChecksFlow::composeFaceAndId(face, Image(), true, "1").empty());
}

} // namespace
