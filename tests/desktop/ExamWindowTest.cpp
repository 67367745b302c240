// The exam window under Xvfb against veyla-devserver and a TLS mosquitto, with the instructor
// played by mosquitto_pub and the dev server's admin API: start with its retry text, the
// private chat and the student's answer, public messages, warnings, the close veto and removal.
#include "ClientFixture.h"
#include "ExamServices.h"

#include "broker/MQTT.h"
#include "dashboard/DashboardServer.h"
#include "exam/DashboardVC.h"
#include "exam/ExamDashboard.h"
#include "exam/MessageBubbleCell.h"
#include "exam/MessangerVC.h"
#include "exam/NotificationFromInstructorVC.h"
#include "exam/RecordSessionWarningVC.h"
#include "exam/StudentRemovedMessageVC.h"
#include "HelperProcess.h"
#include "kit/Button.h"
#include "linux/LinuxDevicePresence.h"
#include "screens/ChecksPlaceholderVC.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

#include <gmock/gmock.h>

#include <fstream>

using namespace veyla;
using namespace veyla::desktop;
using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// The restricted browser as the exam window sees it.
class TestBrowser final : public ExamBrowser {
public:
    // Each call appends one entry, the absolute start address or "in-app" when the exam gives
    // none, so a test can check both which address was opened and how many times.
    void openExam(const std::optional<Url>& start) override { opened.push_back(start ? start->absoluteString() : "in-app"); }
    void setRemainingTime(const std::string& text) override { remaining = text; }
    void showCloseScreen() override { closeScreen = true; }
    void close() override { closed = true; }
    void sendingDidFinish() override { finished = true; }
    // These fields only record the exam window's calls. gtest builds a new fixture for every test,
    // so each test starts with them empty and false.
    std::vector<std::string> opened;
    std::string remaining;
    bool closeScreen = false;
    bool closed = false;
    bool finished = false;
};

// The same code goes to the dev server as the event's code and is typed into the login's first
// field, so the login finds the event that openDashboard adds.
const char* const eventCode = "EXAM-WINDOW-1";

// Broker and certificates are shared by the whole suite. Each test gets its own dev server,
// client, MQTT connection and dashboard, and openDashboard builds them in that order.
class ExamWindowFlow : public ClientFixture {
protected:
    static void SetUpTestSuite()
    {
        // This folder holds the broker's certificates, the fake xdg-open and opened.txt. It is
        // deleted after the services, so they stop before their certificate folder goes.
        certsRoot = new TempDir();
        services = new ExamServices(certsRoot->path(), false);
        // If the services are not ready, the suite set-up fails here and no test of the suite runs
        // against a missing broker.
        ASSERT_TRUE(services->ready());
        // xdg-open records what it was asked to open (Qt finds it once per process).
        const auto bin = certsRoot->path() / "bin";
        fs::create_directories(bin);
        // The script appends its first argument as one line per call. Tests count newlines in
        // opened() to count how often the client asked the desktop to open something.
        writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened().string() + "'\n");
        // owner_all includes the execute bit. Without it the PATH lookup would pass over the
        // script and reach the real xdg-open.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + std::string(std::getenv("PATH"))).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete services;
        delete certsRoot;
    }

    void SetUp() override
    {
        ClientFixture::SetUp();
        // Removing the record before every test means the exists and line-count checks see only
        // this test's opens.
        fs::remove(opened());
    }
    void TearDown() override
    {
        // The 100 ms wait gives the event loop time to carry the disconnect before the MQTT object
        // is destroyed.
        if (mqtt) {
            mqtt->disconnect();
            QTest::qWait(100);
        }
        mqtt.reset();
        // The client goes last because the MQTT object's currentEvent lambda reads the client's
        // response through a raw pointer, so mqtt must already be gone.
        ClientFixture::TearDown();
    }

    // Login with the event's code, then the exam window in place of the checks' hand-over.
    void openDashboard(double refusedSeconds, nlohmann::json extra = nlohmann::json::object())
    {
        server = std::make_unique<DevServer>();
        // The event's defaults. update() lets keys in extra replace them: {"microphone", true}
        // turns the microphone on and keeps every other field.
        nlohmann::json event = {{"code", eventCode}, {"eve_name", "Class: Exam window"}, {"with_url", true},
                                {"url", "https://quiz.example.org/attempt"}, {"word_file", true}, {"excel_file", true},
                                {"microphone", false}, {"face_rec", false}, {"recording_type", "0"}, {"duration", 60}};
        event.update(extra);
        server->addEvent(event);
        startClient();
        auto* login = waitForScreen<LoginVC>();
        ASSERT_NE(login, nullptr);
        // The event code goes into the first field and the student's name into the second. Return
        // in the second field submits the login.
        QTest::keyClicks(login->loginView->textFieldUserName, eventCode);
        QTest::keyClicks(login->loginView->textFieldEventName, "Ann Lee");
        QTest::keyClick(login->loginView->textFieldEventName, Qt::Key_Return);
        ASSERT_NE(waitForScreen<ChecksPlaceholderVC>(), nullptr);

        MQTT::Configuration configuration;
        configuration.host = "127.0.0.1";
        configuration.port = services->broker->port();
        configuration.certificateFolder = services->certs.string();
        Response* response = &client->response();
        mqtt = std::make_unique<MQTT>(client->loop(), configuration,
                                      MQTT::Dependencies{.currentEvent = [response] { return MQTT::identityOf(*response); },
                                                         .isInternetReachable = [] { return true; }});
        // The outer optional is empty until the callback runs. The inner one holds the error, if
        // any, so an empty *connected means the connection succeeded.
        std::optional<std::optional<AppError>> connected;
        mqtt->connect([&](const std::optional<AppError>& e) { connected = e; });
        // The wait also requires subscriptions. An instructor message published before the topic
        // is subscribed would not reach this client.
        ASSERT_TRUE(QTest::qWaitFor([&] { return connected.has_value() && !mqtt->subscribedTopics().empty(); }, 15000));
        ASSERT_FALSE(*connected);

        // Refusing connections before the dashboard is built makes its first attempts to start the
        // exam fail, so the retry text shows. With 0, nothing is refused.
        if (refusedSeconds > 0)
            server->refuseConnections(refusedSeconds);
        dashboardServer = std::make_unique<NetworkDashboardServer>(client->network());
        ExamViewController::Monitoring monitoring;
        MQTT* channel = mqtt.get();
        monitoring.publishOnline = [channel] { channel->publishOnline(); };
        // The same shared pointer identifies the registration both for adding a handler and for
        // removing it; a null handler means remove.
        monitoring.listen = [this, channel](MQTT::Handler handler) {
            if (handler)
                channel->addObserver(observer, std::move(handler));
            else
                channel->removeObserver(observer);
        };
        monitoring.disconnectBroker = [channel] { channel->disconnect(); };
        monitoring.systemInfo = [] { return std::string("system info"); };
        // throughClient selects the client's own wiring. Otherwise the dashboard is built here
        // with the fixture's sound recorder, whose played list the scan test counts.
        if (throughClient)
            dashboard = client->showDashboard(browser, monitoring, devices);
        else
            dashboard = ExamDashboard::showDashboard({client->loop(), client->response(), client->exam(), client->constants(),
                                                      client->logger(), *dashboardServer, browser, sounds, monitoring, devices});
    }

    // 20 s covers the retries after refused connections. The exam counts as started only once the
    // browser has also been asked to open something.
    bool waitForExam() { return QTest::qWaitFor([&] { return client->exam().isRunning() && !browser.opened.empty(); }, 20000); }

    // The instructor's console publishes to the student's topic.
    void instructorSays(const std::string& type, const nlohmann::json& value)
    {
        const nlohmann::json payload = {{"user", "instructor"}, {"type", type}, {"value", value}};
        // The payload is published on the topic this client's MQTT subscribed to, in the {user,
        // type, value} shape the exam window reads.
        services->publishAsInstructor(mqtt->topicName(MQTT::Topic::sub), payload.dump());
    }

    // Top-level windows of that title on the X server (what the student would count).
    static int windowsTitled(const std::string& title)
    {
        // Counted among the client's own shown windows: wmctrl's list comes back empty for
        // seconds at a time on a loaded machine.
        int n = 0;
        // Only visible windows with exactly this title count, so a hidden window that is kept for
        // reuse adds nothing.
        for (auto* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().toStdString() == title)
                ++n;
        return n;
    }

    // Every control of a window can be reached by name.
    static void expectNamedControls(QWidget* window)
    {
        for (auto* w : window->findChildren<QWidget*>()) {
            // Only visible buttons, text edits and line edits are checked; labels and hidden
            // controls are skipped. EXPECT reports every unnamed control, with its window and
            // class.
            if (!w->isVisible() || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QLineEdit*>(w)))
                continue;
            EXPECT_FALSE(w->accessibleName().isEmpty()) << window->windowTitle().toStdString() << ": " << w->metaObject()->className();
        }
    }

    static fs::path opened() { return certsRoot->path() / "opened.txt"; }
    static TempDir* certsRoot;
    static ExamServices* services;

    std::unique_ptr<MQTT> mqtt;
    // The pointer's identity is the observer key for addObserver and removeObserver.
    std::shared_ptr<int> observer = std::make_shared<int>(0);
    std::unique_ptr<DashboardServer> dashboardServer;
    TestBrowser browser;
    struct : platform::SoundPlayer {
        void play(const std::string& name) override { played.push_back(name); }
        std::vector<std::string> played;
    } sounds;
    // With QPointer, a deleted dashboard reads as null instead of dangling, which is what
    // ASSERT_TRUE(dashboard) relies on.
    QPointer<ExamDashboard> dashboard;
    bool throughClient = false; // the client's own wiring, with its own sounds
    // This stays null unless a test points it at a presence watcher before openDashboard, as the
    // microphone test does.
    platform::DevicePresence* devices = nullptr;
};

TempDir* ExamWindowFlow::certsRoot = nullptr;
ExamServices* ExamWindowFlow::services = nullptr;

TEST_F(ExamWindowFlow, InstructorTalksToTheStudent)
{
    // A 3 s refusal makes the first start attempts fail while the exam keeps retrying.
    openDashboard(3);
    ASSERT_TRUE(dashboard);
    auto* screen = dashboard->dashboard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->labelStatus->text().startsWith("Unable to start Exam!\nRetry in"); }, 10000));
    // While it waits to retry, the spinner keeps turning under the error text.
    EXPECT_TRUE(screen->loadingIndicator->isSpinning());
    screenshot("1-start-refused");
    ASSERT_TRUE(waitForExam());
    // ElementsAre requires exactly one open, with the event's url. A second open after the retry
    // would fail here.
    EXPECT_THAT(browser.opened, ::testing::ElementsAre("https://quiz.example.org/attempt"));
    EXPECT_FALSE(screen->loadingIndicator->isVisible());
    EXPECT_EQ(dashboard->window()->size(), QSize(703, 521));
    // The window stays above others and sits on all desktops. In EWMH, 4294967295 in
    // _NET_WM_DESKTOP means all desktops.
    EXPECT_THAT(commandOutput("xprop", {"-id", std::to_string(dashboard->window()->winId()), "_NET_WM_STATE", "_NET_WM_DESKTOP"}),
                ::testing::AllOf(::testing::HasSubstr("_NET_WM_STATE_ABOVE"), ::testing::HasSubstr("_NET_WM_DESKTOP(CARDINAL) = 4294967295")));
    expectNamedControls(dashboard->window());
    screenshot("2-dashboard");

    // A private message with markup in it: the messenger opens and shows it as typed.
    instructorSays("private_chat", "<b>Are you there?</b> <a href='x'>link</a>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->messengerWindow() && dashboard->messengerWindow()->isVisible(); }, 10000));
    auto* messenger = qobject_cast<MessangerVC*>(dashboard->messengerWindow()->content());
    ASSERT_NE(messenger, nullptr);
    EXPECT_EQ(dashboard->messengerWindow()->windowTitle(), "Veyla - Messenger");
    auto rows = messenger->findChildren<MessageBubbleCell*>();
    ASSERT_EQ(rows.size(), 1);
    // The text must stay verbatim and plain, so the instructor's markup shows as typed instead of
    // being rendered as bold text or a link.
    EXPECT_EQ(rows[0]->labelText->text(), "<b>Are you there?</b> <a href='x'>link</a>");
    EXPECT_EQ(rows[0]->labelText->textFormat(), Qt::PlainText);
    // Showing the message reports it seen to the dev server at least once.
    EXPECT_TRUE(server->waitForRequests("external_notifications/chat_seen/", 1));

    // The student answers with the keyboard alone.
    messenger->textInput->setFocus();
    // Only spaces followed by Return: nothing is sent and the row count stays at the instructor's
    // one row.
    QTest::keyClicks(messenger->textInput, "   ");
    QTest::keyClick(messenger->textInput, Qt::Key_Return);
    EXPECT_EQ(messenger->rowCount(), 1) << "white space is not sent";
    // Clearing the spaces keeps them from being prepended to the real answer.
    messenger->textInput->clear();
    QTest::keyClicks(messenger->textInput, "Yes, I am here and typing a rather long answer so that the input grows over more than one line of text");
    // The 50 ms lets the input relayout. The long text wraps, so the bottom bar grows past its
    // base height.
    QTest::qWait(50);
    EXPECT_GT(messenger->bottomBar->height(), MessangerVC::bottomBarBaseHeight);
    QTest::keyClick(messenger->textInput, Qt::Key_Return);
    EXPECT_EQ(messenger->labelSent->text(), "Sent");
    EXPECT_TRUE(messenger->textInput->toPlainText().isEmpty());
    // Two rows now: the instructor's message and the student's answer.
    EXPECT_EQ(messenger->rowCount(), 2);
    // Exactly one chat reaches the server, which shows the whitespace-only attempt sent nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->chats().size() == 1; }, 10000));
    EXPECT_EQ(server->chats()[0].value("message", ""), "Yes, I am here and typing a rather long answer so that the input grows over more than one line of text");
    expectNamedControls(dashboard->messengerWindow());
    screenshot("3-messenger");
    EXPECT_TRUE(QTest::qWaitFor([&] { return messenger->labelSent->text().isEmpty(); }, 4000)) << "\"Sent\" goes after 2 s";
    // Once the input is empty again, the bar returns to its base height.
    EXPECT_EQ(messenger->bottomBar->height(), MessangerVC::bottomBarBaseHeight);

    // Two public messages: one window, the second text, literally.
    instructorSays("public_chat", "First notice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->instructorWindow() && dashboard->instructorWindow()->isVisible(); }, 10000));
    // A second message, of type worning_chat, goes into the same window and replaces the text
    // there instead of opening a new window.
    instructorSays("worning_chat", "Second <i>notice</i>");
    auto* notice = qobject_cast<NotificationFromInstructorVC*>(dashboard->instructorWindow()->content());
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->labelMessage->text() == "Second <i>notice</i>"; }, 10000));
    EXPECT_EQ(notice->labelMessage->textFormat(), Qt::PlainText);
    // The pauses and the ignored wait give the window manager time to settle. The count check
    // after them is the one that decides.
    QTest::qWait(300);
    (void)QTest::qWaitFor([&] { return windowsTitled("Veyla - Message From Instructor") > 0; }, 5000);
    QTest::qWait(300);
    EXPECT_EQ(windowsTitled("Veyla - Message From Instructor"), 1) << commandOutput("wmctrl", {"-l"});
    screenshot("4-public-message");
    QTest::keyClick(dashboard->instructorWindow(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dashboard->instructorWindow()->isVisible(); }, 3000)) << "Return presses OK";

    // Ten minutes more.
    const auto before = *client->exam().time;
    instructorSays("diff_in_duration", 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *client->exam().time == before + 600; }, 10000));

    // The monitors warn twice: one window with the newer text.
    dashboard->showWarning(MonitorWindow::keepFaceInView);
    // Two warnings in a row must still leave a single warning window, checked by its title count
    // below.
    dashboard->showWarning(MonitorWindow::focusOnExam);
    QTest::qWait(400);
    (void)QTest::qWaitFor([&] { return windowsTitled("Warning! Recorded session!") > 0; }, 5000);
    QTest::qWait(300);
    EXPECT_EQ(windowsTitled("Warning! Recorded session!"), 1) << commandOutput("wmctrl", {"-l"});
    auto* warning = qobject_cast<RecordSessionWarningVC*>(dashboard->warningWindow()->content());
    EXPECT_EQ(warning->label->text(), RecordSessionWarningVC::message(3));
    screenshot("5-warning");

    // The student's Word document: made once, then opened again, never overwritten.
    screen->buttonWord->setFocus();
    // Space on the focused button presses it from the keyboard and creates the document, which
    // shows up as the only user file.
    QTest::keyClick(screen->buttonWord, Qt::Key_Space);
    ASSERT_EQ(client->response().userFiles.size(), 1u);
    const auto document = client->response().userFiles[0].filePath();
    // A marker is appended to the file. If the second press overwrote the file, the marker would
    // be lost.
    std::ofstream(document, std::ios::app) << "student work";
    // The second press, this time with the mouse, must reopen the same file without adding a new
    // one.
    QTest::mouseClick(screen->buttonWord, Qt::LeftButton);
    EXPECT_EQ(client->response().userFiles.size(), 1u);
    std::ifstream in(document);
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}), ::testing::EndsWith("student work"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened()); }, 5000));
    QTest::qWait(300);
    std::ifstream openedList(opened());
    const std::string openedText((std::istreambuf_iterator<char>(openedList)), {});
    // Two presses give two xdg-open calls, one line each. The file's fully encoded file URL is
    // what was passed.
    EXPECT_EQ(std::count(openedText.begin(), openedText.end(), '\n'), 2) << openedText;
    EXPECT_THAT(openedText, ::testing::HasSubstr(QUrl::fromLocalFile(QString::fromStdString(document.string())).toString(QUrl::FullyEncoded).toStdString()));

    // The close veto: the exam window stays.
    QPointer<Window> window = dashboard->window();
    window->close();
    QTest::qWait(200);
    EXPECT_TRUE(window);
    EXPECT_TRUE(client->exam().isRunning());
    screenshot("6-close-refused");
}

TEST_F(ExamWindowFlow, RemovalWaitsForTheReportBeforeItCanClose)
{
    // This test goes through the client's own wiring.
    throughClient = true;
    openDashboard(0);
    ASSERT_TRUE(waitForExam());
    auto* screen = dashboard->dashboard();
    // The Excel file is created before the removal, so there is a student file for the removal to
    // upload.
    QTest::mouseClick(screen->buttonExcel, Qt::LeftButton);
    ASSERT_EQ(client->response().userFiles.size(), 1u);
    const auto sheet = client->response().userFiles[0].filePath();
    // The messenger is opened so the test can check that the removal hides it.
    dashboard->showMessenger();
    // The instructor's server takes its time with the student's files.
    server->delayAnswers(3, "external_notifications/upload_single_cheat/");

    instructorSays("remove_student", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->removalWindow() && dashboard->removalWindow()->isVisible(); }, 10000));
    auto* removal = qobject_cast<StudentRemovedMessageVC*>(dashboard->removalWindow()->content());
    EXPECT_EQ(removal->labelMessage->text(), "The instructor has REMOVED you from the event!");
    // A removal closes the exam browser but shows no close screen.
    EXPECT_TRUE(browser.closed);
    EXPECT_FALSE(browser.closeScreen) << "a removal shows no close screen";
    EXPECT_FALSE(dashboard->messengerWindow()->isVisible());
    // The close attempt is made while the delayed upload is still pending, so the window must
    // stay.
    dashboard->removalWindow()->close();
    QTest::qWait(200);
    EXPECT_TRUE(dashboard->removalWindow()->isVisible()) << "no close before the report arrived";
    screenshot("1-removed");

    // canClose turns true only after the upload's answer. The 20 s limit covers the delay the
    // server was told to add.
    ASSERT_TRUE(QTest::qWaitFor([&] { return removal->canClose(); }, 20000));
    const auto uploads = server->uploads();
    EXPECT_TRUE(std::any_of(uploads.begin(), uploads.end(), [&](const auto& u) { return u.fileName == sheet.filename().string(); }));
    EXPECT_FALSE(fs::exists(sheet)) << "only the encrypted copy stays";
    // Either an .aes copy sits beside the removed file, or its folder still holds something.
    EXPECT_TRUE(fs::exists(sheet.string() + ".aes") || !fs::is_empty(sheet.parent_path()));
    screenshot("2-closable");
    dashboard->removalWindow()->close();
    // The window has either been deleted, which makes the QPointer null, or it has been hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dashboard->removalWindow() || !dashboard->removalWindow()->isVisible(); }, 3000));
}

TEST_F(ExamWindowFlow, ThreeScanNoticesGiveTwoDownloadsAndTheirPDFs)
{
    const fs::path faces = fs::path(VEYLA_SOURCE_DIR) / "tests" / "data" / "faces";
    // Scanning is enabled, with two face images from the source tree as the event's scanImages.
    openDashboard(0, {{"scanning", true},
                      {"scanImages", {(faces / "london_001_neutral.jpg").string(), (faces / "london_001_smiling.jpg").string()}}});
    ASSERT_TRUE(waitForExam());
    // Three scan notices are sent, with two images configured.
    for (int i = 0; i < 3; ++i)
        instructorSays("have_scan_file", true);
    // Two notices lead to downloads and files; the third adds neither a download nor a file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->response().userFiles.size() == 2; }, 20000));
    // The extra 500 ms gives a late third download time to show up in the request count.
    QTest::qWait(500);
    EXPECT_EQ(server->requests("external_notifications/download_scan_mobile/").size(), 2u);
    for (const auto& url : client->response().userFiles) {
        EXPECT_EQ(url.filePath().extension(), ".pdf");
        // Each result must be a PDF larger than 1000 bytes, which rules out empty or stub files.
        EXPECT_GT(fs::file_size(url.filePath()), 1000u);
    }
    // Without throughClient the dashboard plays through the fixture's recorder, so each download's
    // beep is counted there.
    EXPECT_EQ(std::count(sounds.played.begin(), sounds.played.end(), "beep_sound"), 2);
    ASSERT_TRUE(dashboard->noticeWindow());
    EXPECT_TRUE(dashboard->noticeWindow()->isVisible());
    expectNamedControls(dashboard->noticeWindow());
    screenshot("notice");
}

TEST_F(ExamWindowFlow, MicrophoneGoneMidExamRemovesTheStudentOnce)
{
    // A private PulseAudio daemon gives the test a microphone it can remove.
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready());
    LinuxDevicePresence presence(FFmpegCamera::defaultInput(), pulse.server());
    // Both settings must be in place before openDashboard, which hands devices to the client's own
    // wiring.
    devices = &presence;
    throughClient = true;
    openDashboard(0, {{"microphone", true}});
    ASSERT_TRUE(waitForExam());
    ASSERT_TRUE(presence.hasMicrophone());
    // Removing the microphone halfway through the exam triggers the removal.
    ASSERT_TRUE(pulse.removeMicrophone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->removalWindow() != nullptr; }, 15000));
    auto* removal = qobject_cast<StudentRemovedMessageVC*>(dashboard->removalWindow()->content());
    EXPECT_EQ(removal->labelMessage->text(), "You are disabled the Mic. So, You will be removed from the exam.");
    // The removal stops the exam and closes the browser.
    EXPECT_FALSE(client->exam().isRunning());
    EXPECT_TRUE(browser.closed);
    screenshot("removed");
    // Later ticks find the microphone still gone: nothing more happens.
    QTest::qWait(5500);
    EXPECT_EQ(removal->labelMessage->text(), "You are disabled the Mic. So, You will be removed from the exam.");
    // The device watcher has stopped, so later checks cannot produce a second removal.
    EXPECT_FALSE(dashboard->controller().deviceWatcher()->isWatching());
}

} // namespace
