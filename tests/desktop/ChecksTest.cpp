// The pre-exam checks on real windows: the file-fed camera, the real face models, a PulseAudio
// of the test's own, a TLS mosquitto and veyla-devserver with the instructor's answers.
#include "ClientFixture.h"
#include "ExamServices.h"
#include "HelperProcess.h"

#include "checks/CameraTestVC.h"
#include "checks/CameraView.h"
#include "checks/CheckPanels.h"
#include "checks/CheckServices.h"
#include "checks/FaceIDScaningVC.h"
#include "checks/MobileVC.h"
#include "checks/ScanImageVC.h"
#include "checks/SettingsTutorialVC.h"
#include "browser/BrowserService.h"
#include "browser/BrowserVC.h"
#include "browser/BrowserWindow.h"
#include "browser/CloseBrowserVC.h"
#include "browser/WebPage.h"
#include "exam/ExamDashboard.h"
#include "exam/MessageBubbleCell.h"
#include "exam/MessangerVC.h"
#include "kit/AlertSheet.h"
#include "face/OpenCV.h"
#include "kit/Button.h"
#include "kit/Label.h"
#include "screens/ChecksPlaceholderVC.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <opencv2/imgcodecs.hpp>

#include <fstream>

using namespace veyla;
using namespace veyla::desktop;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Test photos live under tests/data/faces in the source tree; the same helper names camera files,
// ID files and profile pictures.
fs::path face(const std::string& name) { return fs::path(VEYLA_SOURCE_DIR) / "tests/data/faces" / name; }

class Checks : public test::ClientFixture {
public:
    // Built once for the whole suite: one temporary directory, the exam services inside it, and a
    // 40 s, 440 Hz sine tone at half volume written with sox, which each test then plays into the
    // test's PulseAudio.
    static void SetUpTestSuite()
    {
        root_ = new test::TempDir();
        services_ = new test::ExamServices(root_->path());
        ASSERT_TRUE(services_->ready());
        tone_ = root_->path() / "tone.wav";
        ASSERT_EQ(test::HelperProcess::run({"sox", "-n", tone_.string(), "synth", "40", "sine", "440", "vol", "0.5"}), 0);
    }
    static void TearDownTestSuite()
    {
        // Services go before the directory that holds their files.
        delete services_;
        delete root_;
    }

protected:
    // Per-test choices for reachChecks; the defaults give one neutral face on the camera, a
    // physical machine, a working microphone and no exam page.
    struct Setup {
        Json event;
        fs::path camera = face("london_001_neutral.jpg");
        bool virtualMachine = false;
        bool microphone = true;
        std::optional<std::string> examPage; // below tests/data/browser/pages, served by the dev server
    };

    void SetUp() override
    {
        ClientFixture::SetUp();
        // The tone plays for every test so that a microphone check has a signal to hear.
        player_ = services_->pulse->play(tone_);
    }
    void TearDown() override
    {
        // The answerer is static, so it is cleared here or the next test would pick up the
        // previous test's ID file; the pairing window is closed before the base fixture's
        // teardown, and the tone stops last.
        FaceIDScaningVC::setFileAnswerer(nullptr);
        if (auto* w = MobileVC::current())
            w->closeWithoutAsking();
        ClientFixture::TearDown();
        player_.stop();
    }

    // Logs in to the event and waits for the check screen.
    FaceIDScaningVC* reachChecks(const Setup& setup)
    {
        Json event = setup.event;
        event["trial"] = true;
        test::DevServerOptions serverOptions;
        if (setup.examPage)
            serverOptions.args = {"--pages", (fs::path(VEYLA_SOURCE_DIR) / "tests/data/browser/pages").string()};
        server = std::make_unique<test::DevServer>(serverOptions);
        // The exam URL comes from the server, so the server has to exist before the event gets its
        // url.
        if (setup.examPage) {
            event["with_url"] = true;
            event["url"] = server->url("pages/" + *setup.examPage);
        }
        server->addEvent(event);
        // Captures the Setup by copy, so the hook keeps its own values whenever startClient runs
        // it.
        beforeStart = [this, setup](Client& c) {
            CheckServices::Options options;
            options.camera = FFmpegCamera::Input{FFmpegCamera::Input::Kind::file, setup.camera};
            options.brokerPort = services_->broker->port();
            options.certificateFolder = services_->certs.string();
            // Without a microphone the client is pointed at a socket path that does not exist, so
            // connecting to PulseAudio fails.
            options.pulseServer = setup.microphone ? services_->pulse->server() : "unix:/nonexistent/veyla-no-sound";
            const bool vm = setup.virtualMachine;
            // The machine check answers the fixed value chosen in Setup.
            options.isVirtualMachine = [vm] { return vm; };
            c.setCheckServices(std::make_unique<CheckServices>(c, options));
            // These tests end at the hand-over, except the one that goes on into the exam.
            if (!realDashboard_)
                c.screens.dashboard = [&c](QWidget* from) {
                    auto* placeholder = new ChecksPlaceholderVC();
                    placeholder->identifier = QStringLiteral("dashboard");
                    c.replaceScreen(from, placeholder);
                };
            c.screens.checks = [&c] {
                FaceIDScaningVC::HandOver handOver;
                // The hand-over looks up c.screens.dashboard only when it is called, so it reaches
                // the placeholder or the real dashboard, whichever was set above.
                handOver.showDashboard = [&c](QWidget* from) { c.screens.dashboard(from); };
                handOver.openTutorial = [&c](QWidget* from, ChecksFlow::Tutorial kind) {
                    SettingsTutorialVC::HandOver h;
                    h.showDashboard = [&c](QWidget* t) { c.screens.dashboard(t); };
                    // Only screenRecord maps to the screen-record tutorial; every other kind opens
                    // the accessibility one.
                    auto* t = new SettingsTutorialVC(c.checkServices(),
                                                     kind == ChecksFlow::Tutorial::screenRecord ? SettingsTutorial::Settings::screenRecord
                                                                                                : SettingsTutorial::Settings::accessablity,
                                                     h);
                    c.replaceScreen(from, t);
                };
                return new FaceIDScaningVC(c, c.checkServices(), handOver);
            };
        };
        startClient();
        auto* login = waitForScreen<LoginVC>();
        // A missing login screen ends here with null, which every test checks before going on.
        if (!login)
            return nullptr;
        // The event code goes into the user name field and the student name into the event name
        // field; Return in the latter submits the login.
        QTest::keyClicks(login->loginView->textFieldUserName, QString::fromStdString(event["code"].get<std::string>()));
        QTest::keyClicks(login->loginView->textFieldEventName, QStringLiteral("Ann Lee"));
        QTest::keyClick(login->loginView->textFieldEventName, Qt::Key_Return);
        // The check screen may take up to 20 s to appear after the login.
        return waitForScreen<FaceIDScaningVC>(20000);
    }
    // QTest::qWaitFor polls the predicate while processing events and returns false when the time
    // runs out.
    bool waitFor(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    // The client runs on this thread: the wait keeps its events going.
    bool waitForRequests(const std::string& path, std::size_t count) { return waitFor([&] { return server->requests(path).size() >= count; }); }
    bool dashboardShown(int ms = 20000)
    {
        // Only the placeholder counts, so this stays false in the test that installs the real
        // dashboard.
        return waitFor(
            [&] {
                auto* s = qobject_cast<ChecksPlaceholderVC*>(currentScreen());
                return s && s->identifier == QLatin1String("dashboard");
            },
            ms);
    }
    // Scans through the face-scan window with the keyboard; returns the window.
    ScanImageVC* scan(FaceIDScaningVC* checks, ScaningView* panel)
    {
        QTest::keyClick(panel->buttonFaceScan, Qt::Key_Return);
        ScanImageVC* window = nullptr;
        // The predicate stores the window it finds, so the pointer is set once the wait succeeds.
        if (!waitFor([&] { return (window = shownWindowContent<ScanImageVC>()) != nullptr; }))
            return nullptr;
        // Frames come from the file-fed camera before the capture.
        waitFor([&] { return !window->cameraView->currentImage().isNull(); });
        screenshot("scan-window");
        // Return on the left button takes the capture.
        QTest::keyClick(window->leftButton, Qt::Key_Return);
        (void)checks;
        return window;
    }
    std::string statusText(FaceIDScaningVC* checks) { return checks->statusLabel->text().toStdString(); }

    static test::TempDir* root_;
    static fs::path tone_;
    static test::ExamServices* services_;
    test::HelperProcess player_;
    bool realDashboard_ = false;
};

test::TempDir* Checks::root_ = nullptr;
fs::path Checks::tone_;
test::ExamServices* Checks::services_ = nullptr;

// Base event with every check off except recording_programs; each test switches on just what it
// exercises.
Json event(const std::string& code)
{
    return {{"code", code}, {"eve_name", "Class: " + code}, {"face_rec", false}, {"manual_approve", false}, {"microphone", false},
            {"mobile", false}, {"same_prof", false}, {"recording_programs", true}};
}

TEST_F(Checks, ManualApprovalWithAMatchingFaceAndIdThenTheMicrophoneAndTheDashboard)
{
    Setup setup;
    setup.event = event("CHK-MANUAL");
    // The chained assignment turns on manual approval, face recognition and the microphone check
    // together.
    setup.event["manual_approve"] = setup.event["face_rec"] = setup.event["microphone"] = true;
    // The dev server's instructor admits the student manually at the third status poll.
    setup.event["instructor"] = {{"allowManualAdmition", {{"allowed", true}, {"afterPolls", 3}}}};
    // Browse files will pick the smiling photo of the same person whose neutral photo feeds the
    // camera, so the face and the ID match.
    FaceIDScaningVC::setFileAnswerer([] { return QString::fromStdString(face("london_001_smiling.jpg").string()); });
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return checks->faceAndIdView && checks->faceAndIdView->isVisible(); }));
    auto* panel = checks->faceAndIdView;
    EXPECT_TRUE(panel->idNumber->isVisible());
    // Continue stays off until both the face and the ID picture are in.
    EXPECT_FALSE(panel->buttonContinue->isEnabled());
    screenshot("face-and-id");

    auto* window = scan(checks, panel);
    ASSERT_NE(window, nullptr);
    // The right button turns to Ok once the capture is accepted; on timeout the message label
    // tells why.
    ASSERT_TRUE(waitFor([&] { return window->rightButton->text() == "Ok"; }, 10000)) << window->messageLabel->text().toStdString();
    screenshot("scanned");
    QTest::keyClick(window->rightButton, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(panel->imageViewFace->hasPicture());
    QTest::keyClick(panel->buttonBrowseFiles, Qt::Key_Return);
    EXPECT_TRUE(panel->imageViewIdCard->hasPicture());
    EXPECT_TRUE(panel->buttonContinue->isEnabled());
    panel->idNumber->setFocus();
    QTest::keyClicks(panel->idNumber, QStringLiteral("S-1234"));
    screenshot("ready");
    // Return in the ID number field submits the request.
    QTest::keyClick(panel->idNumber, Qt::Key_Return);

    ASSERT_TRUE(waitForRequests("external_notifications/allow_manual_admission/", 1));
    // The processing status may already be gone when the wait starts, so a first
    // check_manual_admission request counts as well.
    ASSERT_TRUE(waitFor([&] { return statusText(checks) == "Processing your information, please wait..." || server->requests("external_notifications/check_manual_admission/").size() > 0; }));
    const auto upload = server->lastRequest("external_notifications/allow_manual_admission/");
    // posative is True because the scanned face and the ID show the same person.
    EXPECT_EQ(upload->params.at("posative"), "True");
    EXPECT_EQ(upload->params.at("id_number"), "S-1234");
    std::optional<test::StoredUpload> stored;
    // If there were several uploads to that endpoint, the last one wins.
    for (const auto& u : server->uploads())
        if (u.endpoint.find("allow_manual_admission") != std::string::npos)
            stored = u;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fileName, "faceidcard.jpg");
    const Image picture = cv::imread(stored->storedPath.string());
    // The stored upload is read back from disk and must be 400 rows high.
    EXPECT_EQ(picture.rows, 400);
    EXPECT_EQ(OpenCV::detectFaceCountWithImage(picture), 2) << "the scan and the ID, side by side";
    screenshot("processing");

    // Admitted at the third poll, 3 s apart; then the microphone hears the tone.
    ASSERT_TRUE(waitFor([&] { return statusText(checks) == "Testing microphone connection..."; }, 15000));
    // At least three polls were needed before admission.
    EXPECT_GE(server->requests("external_notifications/check_manual_admission/").size(), 3u);
    screenshot("microphone");
    ASSERT_TRUE(dashboardShown());
    screenshot("dashboard");
}

TEST_F(Checks, MismatchingIdShowsTheErrorPanelAndGoesBack)
{
    Setup setup;
    setup.event = event("CHK-MISMATCH");
    setup.event["manual_approve"] = true;
    // With admission only after 600 s, the instructor never admits during this test, so the error
    // panel is the mismatch result.
    setup.event["instructor"] = {{"allowManualAdmition", {{"allowed", true}, {"afterSeconds", 600}}}};
    // The ID photo differs from the camera's photo, and the request reports posative False.
    FaceIDScaningVC::setFileAnswerer([] { return QString::fromStdString(face("london_004_neutral.jpg").string()); });
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return checks->faceAndIdView && checks->faceAndIdView->isVisible(); }));
    auto* panel = checks->faceAndIdView;
    auto* window = scan(checks, panel);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor([&] { return window->rightButton->text() == "Ok"; }, 10000));
    // Plain clicks here walk the same path that the keyboard takes in the first test.
    window->rightButton->click();
    panel->buttonBrowseFiles->click();
    QTest::keyClicks(panel->idNumber, QStringLiteral("77"));
    panel->buttonContinue->click();
    ASSERT_TRUE(waitFor([&] { return checks->errorView && checks->errorView->isVisible(); }));
    ASSERT_TRUE(waitForRequests("external_notifications/allow_manual_admission/", 1));
    EXPECT_EQ(server->lastRequest("external_notifications/allow_manual_admission/")->params.at("posative"), "False");
    screenshot("mismatch");
    QTest::keyClick(checks->errorView->backButton, Qt::Key_Return);
    // Back returns to the same panel with Continue still enabled, ready to send again.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->buttonContinue->isEnabled());
}

TEST_F(Checks, TwoPeopleInTheFrameKeepContinueDisabled)
{
    Setup setup;
    setup.event = event("CHK-TWO");
    setup.event["face_rec"] = true;
    // The camera file holds two people, so the face count goes to 2.
    setup.camera = face("two_people_london_001_004.jpg");
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return checks->faceAndIdView && checks->faceAndIdView->isVisible(); }));
    EXPECT_FALSE(checks->faceAndIdView->idNumber->isVisible()) << "the ID number belongs to manual approval";
    auto* window = scan(checks, checks->faceAndIdView);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor([&] { return window->messageLabel->text() == "Please make sure its only YOU in the frame."; }, 10000))
        << window->messageLabel->text().toStdString();
    EXPECT_EQ(window->rightButton->text(), "No CAM");
    EXPECT_EQ(client->response().faceCount, 2);
    screenshot("two-people");
    // Cancel resets the face count to 0 and the left button back to Scan image.
    QTest::keyClick(window->leftButton, Qt::Key_Return); // Cancel
    EXPECT_EQ(window->leftButton->text(), "Scan image");
    EXPECT_EQ(client->response().faceCount, 0);
    window->rightButton->click(); // End scan
    // No scan was accepted, so Continue stays disabled.
    EXPECT_FALSE(checks->faceAndIdView->buttonContinue->isEnabled());
}

TEST_F(Checks, NoCameraRequestAllowedThenListensAndRefused)
{
    // One run per instructor answer; the client and server are rebuilt at the end of each pass,
    // while the suite's services stay.
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        Setup setup;
        setup.event = event(allowed ? "CHK-NOCAM-YES" : "CHK-NOCAM-NO");
        setup.event["face_rec"] = setup.event["microphone"] = true;
        // The instructor answers the no-camera request after 1 s.
        setup.event["instructor"] = {{"allowNoCamera", {{"allowed", allowed}, {"afterSeconds", 1}}}};
        // The test never writes this file, so the file-fed camera has nothing to read and the
        // no-camera area appears.
        setup.camera = root_->path() / "no-camera.jpg";
        auto* checks = reachChecks(setup);
        ASSERT_NE(checks, nullptr);
        ASSERT_TRUE(waitFor([&] { return checks->faceAndIdView && checks->faceAndIdView->isVisible(); }));
        checks->faceAndIdView->buttonFaceScan->click();
        ScanImageVC* window = nullptr;
        ASSERT_TRUE(waitFor([&] { return (window = shownWindowContent<ScanImageVC>()) != nullptr && window->noCameraArea->isVisible(); }));
        screenshot("no-camera");
        QTest::keyClick(window->noCamButton, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return checks->requestView && checks->requestView->isVisible(); }));
        ASSERT_TRUE(waitForRequests("external_notifications/allow_no_cam/", 1));
        ASSERT_TRUE(waitFor([&] { return checks->requestView->mode() == SendRequestView::Mode::waiting; }));
        EXPECT_EQ(checks->requestView->labelTitle->text(), "NoCam Request is Sent");
        screenshot("no-camera-waiting");
        if (allowed) {
            ASSERT_TRUE(waitFor([&] { return statusText(checks) == "Testing microphone connection..."; }));
            // Once admitted, the camera waiver is recorded and the checks go on to the microphone.
            EXPECT_TRUE(client->checkServices().waivers().camera);
            ASSERT_TRUE(dashboardShown());
        } else {
            ASSERT_TRUE(waitFor([&] { return checks->requestView->mode() == SendRequestView::Mode::refused; }));
            EXPECT_EQ(checks->requestView->labelError->text(), "Your request was denied by the instructor.\nYou may close this application.");
            // A refusal shows in the request view itself, with no warning alert on the main
            // window.
            EXPECT_FALSE(client->mainWindow()->warningAlert);
            screenshot("no-camera-refused");
        }
        // Reset before the next pass so that the second event starts with a new client and server.
        client.reset();
        server.reset();
    }
}

TEST_F(Checks, NoMicrophoneRequestAllowedAndRefused)
{
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        Setup setup;
        setup.event = event(allowed ? "CHK-NOMIC-YES" : "CHK-NOMIC-NO");
        setup.event["microphone"] = true;
        setup.event["instructor"] = {{"allowNoMic", {{"allowed", allowed}, {"afterSeconds", 1}}}};
        // Points PulseAudio at a missing socket, so the microphone check fails.
        setup.microphone = false;
        auto* checks = reachChecks(setup);
        ASSERT_NE(checks, nullptr);
        ASSERT_TRUE(waitFor([&] { return checks->audioErrorView && checks->audioErrorView->isVisible(); }));
        EXPECT_EQ(checks->audioErrorView->labelError->text(), "Microphone is not connected to this computer!");
        screenshot("no-microphone");
        QTest::keyClick(checks->audioErrorView->buttonSendRequest, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return checks->requestView && checks->requestView->isVisible(); }));
        EXPECT_EQ(checks->requestView->labelTitle->text(), "NoAudio Request is Sent");
        if (allowed) {
            ASSERT_TRUE(dashboardShown());
            EXPECT_TRUE(client->checkServices().waivers().microphone);
        } else {
            ASSERT_TRUE(waitFor([&] { return checks->requestView->mode() == SendRequestView::Mode::refused; }));
            screenshot("no-microphone-refused");
        }
        client.reset();
        server.reset();
    }
}

// No event check is on, yet the virtual machine flag alone stops the student at the request view.
TEST_F(Checks, VirtualMachineAllowedByTheInstructor)
{
    Setup setup;
    setup.event = event("CHK-VM");
    setup.virtualMachine = true;
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return checks->requestView && checks->requestView->isVisible(); }));
    EXPECT_EQ(checks->requestView->labelTitle->text(), "Virtual Environment Detected");
    EXPECT_EQ(checks->requestView->labelError->text(), "Click 'Send Request' to notify your instructor and wait for their approval.");
    EXPECT_EQ(checks->requestView->buttonSendRequest->accessibleName(), "Send Request");
    screenshot("virtual-machine");
    QTest::keyClick(checks->requestView->buttonSendRequest, Qt::Key_Return);
    ASSERT_TRUE(dashboardShown());
    // Exactly one allow_v_m request, so sending does not repeat.
    EXPECT_EQ(server->requests("external_notifications/allow_v_m/").size(), 1u);

    // The camera test window verifies the student's face with the file-fed camera.
    client->response().setProfileImage(cv::imread(face("london_001_smiling.jpg").string()));
    auto* window = CameraTestVC::show(client->checkServices());
    auto* test = qobject_cast<CameraTestVC*>(window->content());
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(window->windowTitle(), "Veyla Test CAM");
    ASSERT_TRUE(waitFor([&] { return test->labelStatus->text() == "Face verified successfully!"; }, 15000))
        << test->labelStatus->text().toStdString();
    screenshot("camera-test");
    window->closeWithoutAsking();
}

TEST_F(Checks, CompanionEnteringAt12SecondsGivesOneControlMessageAndOneDashboard)
{
    Setup setup;
    setup.event = event("CHK-PHONE");
    setup.event["mobile"] = true;
    // The instructor marks the companion app as entered after 12 s.
    setup.event["instructor"] = {{"mobileEntered", {{"allowed", true}, {"afterSeconds", 12}}}};
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return statusText(checks) == "Connecting to Veyla Companion App..."; }));
    EXPECT_TRUE(checks->spinner->isVisible());
    screenshot("companion");
    int dashboards = 0;
    // Connected after the companion status appears, it counts every dashboard shown from here on.
    QObject::connect(client.get(), &Client::screenShown, [&](QWidget* s) {
        if (auto* p = qobject_cast<ChecksPlaceholderVC*>(s); p && p->identifier == QLatin1String("dashboard"))
            ++dashboards;
    });
    ASSERT_TRUE(dashboardShown(30000));
    const std::string topic = client->checkServices().broker().topicName(MQTT::Publisher::mobileOnline);
    // Polls come every 5 s: with entry at 12 s, the 10 s poll finds nothing, the 15 s poll sees
    // it, and no further poll follows.
    QTest::qWait(6000); // the checks that were still planned would have come by now
    EXPECT_EQ(server->requests("mod_api/check_mobile_server_com/").size(), 4u) << "at 0, 5, 10 and 15 s";
    EXPECT_EQ(dashboards, 1);
    const std::string log = services_->broker->log();
    int published = 0;
    // Each Received PUBLISH entry in the broker log has its topic after the next single quote;
    // entries whose topic starts with the mobileOnline topic are counted.
    for (auto at = log.find("Received PUBLISH"); at != std::string::npos; at = log.find("Received PUBLISH", at + 1))
        if (log.compare(log.find('\'', at) + 1, topic.size(), topic) == 0)
            ++published;
    EXPECT_EQ(published, 1) << "the companion control message";
}

TEST_F(Checks, PairingCodeDecodesToTheExactTextAlsoForANameWithTheSeparator)
{
    // This test needs only a server and a client; it fills the event response directly instead of
    // logging in.
    server = std::make_unique<test::DevServer>();
    startClient();
    for (const std::string name : {"Test Student", "Ann@#@Lee"}) {
        auto& response = client->response();
        response._event = std::make_shared<Response::Event>(Json{{"status", "success"}, {"end", 0}, {"event_type", true}, {"code", "EV1"},
                                                                 {"student_code", 1234}, {"recording_type", "2"}});
        response.event().studentName = name;
        response.eventType = 1;
        // Fields are joined with @#@, so a name holding the separator checks that the QR code
        // still carries the exact text.
        const std::string text = response.pairingText();
        auto* window = MobileVC::showPairing(QString::fromStdString(text));
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        // A short wait lets the QR code paint before the screenshot.
        QTest::qWait(300);
        const auto shot = display().screenshot(std::string("Checks.Pairing-") + (name == "Test Student" ? "plain" : "separator"));
        std::string decoded;
        ASSERT_EQ(test::HelperProcess::run({"zbarimg", "--quiet", "--raw", shot.string()}, &decoded), 0) << decoded;
        // zbarimg's own complaints (no D-Bus here) come first; the text is the last line.
        while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r'))
            decoded.pop_back();
        // Example: warnings, then Veyla@#@1234@#@EV1@#@Test Student@#@2@#@1 and a newline; the
        // newline is trimmed and everything up to the last remaining newline is erased.
        if (const auto line = decoded.rfind('\n'); line != std::string::npos)
            decoded.erase(0, line + 1);
        EXPECT_EQ(decoded, text);
        if (name == "Test Student")
            EXPECT_EQ(text, "Veyla@#@1234@#@EV1@#@Test Student@#@2@#@1");
    }
    // Showing the pairing again with the second argument true reuses the open window, which then
    // reads offline.
    MobileVC::showPairing(QStringLiteral("again"), true);
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<Window*>(w); win && win->isVisible() && qobject_cast<MobileVC*>(win->content()))
            ++open;
    EXPECT_EQ(open, 1) << "showing the pairing again leaves one window";
    EXPECT_EQ(qobject_cast<MobileVC*>(MobileVC::current()->content())->textField1->text(), "Veyla Companion App Offline");
    screenshot("pairing-offline");
}

TEST_F(Checks, TutorialWithoutAWindowManagerThenOpenboxCountsDownToTheDashboard)
{
    // With no window manager running, the checks send the student to the accessibility tutorial
    // instead of the face scan.
    display().stopWindowManager();
    Setup setup;
    setup.event = event("CHK-TUTORIAL");
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    SettingsTutorialVC* tutorial = nullptr;
    ASSERT_TRUE(waitFor([&] { return (tutorial = qobject_cast<SettingsTutorialVC*>(currentScreen())) != nullptr; }));
    EXPECT_EQ(tutorial->tutorial().settings, SettingsTutorial::Settings::accessablity);
    EXPECT_EQ(tutorial->button->text(), "Try Again");
    EXPECT_EQ(tutorial->instruction->text(),
              "Open System Preferences ->  Security and Privacy, and give Accessiblity & Automation permission by following the steps");
    screenshot("tutorial");
    // 3.2 s is just past one 3 s step.
    QTest::qWait(3200);
    EXPECT_EQ(tutorial->imageName, "img1") << "the pictures move on every 3 s";
    // Once the window manager is back, the tutorial counts down on its disabled button; either 3s
    // or 2s is accepted, since a second may pass before the check.
    display().startWindowManager();
    ASSERT_TRUE(waitFor([&] { return tutorial->button->text() == "Launch in 3s" || tutorial->button->text() == "Launch in 2s"; }, 10000));
    EXPECT_FALSE(tutorial->button->isEnabled());
    screenshot("countdown");
    ASSERT_TRUE(dashboardShown());
}

TEST_F(Checks, BrokerDownAtEntryAlertsUntilItIsBack)
{
    // The broker is stopped before the login, so the first connection fails; it is started again
    // below so that later tests find it running.
    services_->broker->stop();
    std::vector<AlertSheet::Request> shown;
    int pending = 0;
    // Records each alert and returns no answer, which leaves the alert on screen.
    AlertSheet::setAnswerer([&](const AlertSheet::Request& r) -> std::optional<QString> {
        shown.push_back(r);
        ++pending;
        return std::nullopt;
    });
    Setup setup;
    setup.event = event("CHK-BROKER");
    setup.event["face_rec"] = true;
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return !shown.empty(); }, 30000));
    EXPECT_EQ(shown[0].title, "Unable to connect server");
    screenshot("broker-down");
    EXPECT_FALSE(checks->faceAndIdView && checks->faceAndIdView->isVisible());
    // From now on any alert is answered Ok; the one already on screen still waits for a key press.
    AlertSheet::setAnswerer([&](const AlertSheet::Request& r) -> std::optional<QString> {
        shown.push_back(r);
        return QStringLiteral("Ok");
    });
    // Dismissing the alert on screen tries again; the broker comes back meanwhile.
    services_->broker->start();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // Any visible top-level QMessageBox is the alert left open above.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QMessageBox"))
                sheet = w;
        return sheet != nullptr;
    }));
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return checks->faceAndIdView && checks->faceAndIdView->isVisible(); }, 30000));
    // The first alert also asked for the system password in its informative text.
    EXPECT_EQ(shown[0].informativeText, "Please enter your system password to validate your computer in order to connect exam server");
}

} // namespace

// The whole way a student goes: the checks hand over to the exam window, the browser shows the
// event's exam page, the instructor writes, the student ends the exam and the close screen lets
// them leave once the report reached the server.
TEST_F(Checks, FromTheChecksThroughTheExamToTheCloseScreen)
{
    const auto pem = services_->instructorIdentity();
    // The real exam dashboard replaces the placeholder, so dashboardShown is not used here.
    realDashboard_ = true;
    Setup setup;
    setup.event = event("CHK-EXAM");
    // start.html is served by the dev server and becomes the event's exam URL.
    setup.examPage = "start.html";
    setup.event["duration"] = 60;
    setup.event["recording_type"] = "0";
    auto* checks = reachChecks(setup);
    ASSERT_NE(checks, nullptr);
    ExamDashboard* dashboard = nullptr;
    const bool handedOver = waitFor([&] { return (dashboard = client->examDashboard()) != nullptr; }, 30000);
    // A screenshot is taken before the assertion, so a missing hand-over leaves a picture behind.
    if (!handedOver)
        screenshot("no-hand-over");
    ASSERT_TRUE(handedOver);
    BrowserService& browser = client->browser();
    ASSERT_TRUE(waitFor([&] { return client->exam().isRunning() && browser.window() && browser.window()->currentTab(); }));
    EXPECT_EQ(client->mainWindow(), dashboard->window()) << "the exam window took the check screen's place";
    auto* page = browser.window()->currentTab()->page();
    ASSERT_TRUE(waitFor([&] { return page->url().fileName() == "start.html" && !page->isLoading(); }))
        << page->url().toString().toStdString();
    QTest::qWait(1000); // the page paints
    screenshot("exam-browser");

    const nlohmann::json payload = {{"user", "instructor"}, {"type", "private_chat"}, {"value", "Ten minutes left"}};
    // An instructor private chat published on the client's subscribe topic opens the messenger
    // with one bubble.
    services_->publishAsInstructor(client->checkServices().broker().topicName(MQTT::Topic::sub), payload.dump());
    ASSERT_TRUE(waitFor([&] { return dashboard->messengerWindow() && dashboard->messengerWindow()->isVisible(); }, 10000));
    auto rows = dashboard->messengerWindow()->findChildren<MessageBubbleCell*>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->labelText->text(), "Ten minutes left");
    screenshot("instructor-message");

    std::vector<QString> asked;
    // Answers Ok to the end-of-exam question and records it; the click asks the question before
    // returning, so one entry is there when the answerer is removed.
    AlertSheet::setAnswerer([&](const AlertSheet::Request& r) -> std::optional<QString> {
        asked.push_back(r.message);
        return QStringLiteral("Ok");
    });
    browser.window()->endButton()->click();
    AlertSheet::setAnswerer(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return browser.closeScreen() && browser.closeScreen()->isVisible(); }));
    // The session may take up to 30 s to end, and the report upload is checked after that.
    ASSERT_TRUE(waitFor([&] { return browser.closeScreen()->isSessionEnded(); }, 30000));
    const auto uploads = server->uploads();
    EXPECT_TRUE(std::any_of(uploads.begin(), uploads.end(), [](const auto& u) { return u.fileName == "report.csv"; }))
        << "the report reached the server";
    EXPECT_TRUE(browser.closeScreen()->button()->isEnabled());
    // A short wait lets the close screen repaint for the screenshot.
    QTest::qWait(600);
    screenshot("close-screen");
}
