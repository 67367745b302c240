// The start flow on real windows against veyla-devserver: splash, version notice, lost
// network, login and the hand-over to the checks.
#include "ClientFixture.h"

#include "kit/Button.h"
#include "screens/ChecksPlaceholderVC.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"
#include "screens/NewVersionVC.h"
#include "screens/RecordingProgramAlertView.h"
#include "screens/SplashVC.h"
#include "screens/SystemErrorVC.h"
#include "storage/LocalStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>

#include <fstream>

using namespace veyla;
using namespace veyla::desktop;

namespace {

class StartFlow : public test::ClientFixture {
protected:
    // Starts the client with the fixture's default server and options, then waits for the login
    // screen. It returns null if the login does not appear within waitForScreen's default time, so
    // each caller checks with ASSERT_NE before using it.
    LoginVC* reachLogin()
    {
        startClient();
        return waitForScreen<LoginVC>();
    }
    // Types the code into the user-name field and the name into the event-name field, then presses
    // Return in the name field to submit. It checks nothing afterwards, so each caller waits for
    // the screen or alert it expects.
    void typeAndLogin(LoginVC* login, const QString& code, const QString& name)
    {
        QTest::keyClicks(login->loginView->textFieldUserName, code);
        QTest::keyClicks(login->loginView->textFieldEventName, name);
        QTest::keyClick(login->loginView->textFieldEventName, Qt::Key_Return);
    }
};

TEST_F(StartFlow, SplashThenLoginInAFloatingWindowOnAllDesktops)
{
    startClient();
    // The splash is waited for with a 5 s limit and checked before the login replaces it. Its
    // progress indicator must be visible while the version check is still pending.
    auto* splash = waitForScreen<SplashVC>(5000);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->identifier, "splash");
    EXPECT_TRUE(splash->progressIndicator->isVisible()) << "the version check's wait shows its progress";
    screenshot("splash");
    auto* login = waitForScreen<LoginVC>();
    ASSERT_NE(login, nullptr);
    screenshot("login");
    EXPECT_EQ(login->loginView->welcomeLabel->text(), "Good Luck on your Exam!");
    EXPECT_TRUE(login->loginView->trialCodeBox->isVisible());
    EXPECT_EQ(login->loginView->trialCodeLabel->text(), "Use this event code for trial exam: 5C07E2B1D49A0F3E8B6D21F");
    EXPECT_FALSE(login->loginView->textFieldPassword->isVisible());
    // Exactly one version-check request reaches the server during the whole start.
    EXPECT_EQ(server->requests("notification/mac_version2/").size(), 1u);

    Window* window = client->mainWindow();
    EXPECT_EQ(window->size(), QSize(703, 521));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The 400 ms wait lets the window manager place the window. After that, the centre of its
    // frame geometry is compared with the centre of the screen's available area, allowing 2 pixels
    // either way.
    QTest::qWait(400);
    EXPECT_NEAR(window->frameGeometry().center().x(), available.center().x(), 2);
    EXPECT_NEAR(window->frameGeometry().center().y(), available.center().y(), 2);
    // xprop reads the window's _NET_WM_STATE and _NET_WM_DESKTOP properties by its X window id.
    // _NET_WM_STATE_ABOVE in the state shows the window floats over other windows.
    const auto state = test::commandOutput("xprop", {"-id", std::to_string(window->winId()), "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    // openbox keeps "all desktops" as the desktop number rather than the sticky state.
    EXPECT_NE(state.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << state;
}

TEST_F(StartFlow, NewerReleaseShowsTheNoticeAndNeverTheLogin)
{
    // The shipped events file is edited so the server announces version 3 with a download link.
    // The test then expects the version notice instead of the login.
    std::ifstream in(std::filesystem::path(VEYLA_SOURCE_DIR) / "resources/devserver/events.json");
    auto events = nlohmann::json::parse(in);
    events["version"] = {{"version", 3}, {"link", "https://downloads.example/veyla-3.deb"}};
    test::DevServerOptions options;
    options.events = events;
    startClient({}, options);
    auto* notice = waitForScreen<NewVersionVC>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->version.version, 3);
    EXPECT_EQ(NewVersionVC::downloadAddress(notice->version), "https://downloads.example/veyla-3.deb");
    // When the link is not a valid address, downloadAddress falls back to a fixed address, as this
    // second call with a plain text shows.
    EXPECT_EQ(NewVersionVC::downloadAddress(NewVersion{3, "not an address"}), "https://veyla.example/");
    EXPECT_FALSE(client->mainWindow()->warningAlert) << "the notice's window closes without asking";
    // After 1.5 s the notice is still the current screen, so nothing has moved the client on to
    // the login.
    QTest::qWait(1500);
    EXPECT_EQ(currentScreen(), notice) << "the login never opens";
    screenshot("notice");

    // The download goes to the default program (a recording xdg-open first on PATH) and the window closes.
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    // Written whole, then named: the test must never read a file the shell has only just made.
    test::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir / "opened.part").string() + "\" && mv \"" +
                                          (dir / "opened.part").string() + "\" \"" + (dir / "opened").string() + "\"\n");
    // owner_all gives the owner read, write and execute rights, which the shell script needs to
    // run as a program.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // PATH may be unset, in which case an empty string is kept. The script's folder is put first
    // so its xdg-open is found before any other, and the old value is restored at the end of the
    // test.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // A QPointer becomes null when the window is destroyed, which is how the wait below sees the
    // window close.
    QPointer<Window> window = client->mainWindow();
    QTest::keyClick(notice->downloadButton, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(dir / "opened"); }, 5000));
    EXPECT_EQ(test::readFile(dir / "opened"), "https://downloads.example/veyla-3.deb");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 3000));
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(StartFlow, ConnectionFailedUntilTheNetworkReturns)
{
    // With reachable set to false before the start, the client finds no network and shows the
    // connection-failed screen. Once it is true again, the client reaches the login within 3 s
    // without a restart.
    reachable->store(false);
    startClient();
    auto* failed = waitForScreen<SystemErrorVC>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->labelTitle->text(), "Connection Failed");
    EXPECT_EQ(failed->labelMessage->text(), "Check Your Internet Connection and Try again later");
    screenshot("connection-failed");
    reachable->store(true);
    EXPECT_NE(waitForScreen<LoginVC>(3000), nullptr);
}

TEST_F(StartFlow, ValidationTextsAndARefusedCode)
{
    auto* login = reachLogin();
    ASSERT_NE(login, nullptr);
    auto* view = login->loginView;
    // Clicking with both fields empty, and pressing Return with only spaces in the code, both give
    // the empty-code error, so a blank code counts as empty.
    QTest::mouseClick(view->buttonLogin, Qt::LeftButton);
    EXPECT_EQ(view->labelError->text(), "Event code cannot be empty!");
    QTest::keyClicks(view->textFieldUserName, "   ");
    QTest::keyClick(view->textFieldUserName, Qt::Key_Return);
    EXPECT_EQ(view->labelError->text(), "Event code cannot be empty!");
    // With a code but no name, the name error shows and no registration request has gone out yet.
    view->textFieldUserName->setText("VEYLA-ENDED");
    QTest::keyClick(view->textFieldUserName, Qt::Key_Return);
    EXPECT_EQ(view->labelError->text(), "Name cannot be empty!");
    EXPECT_TRUE(server->requests("mod_api/add_not_reg_student_new/").empty()) << "nothing is sent before the fields are valid";
    screenshot("name-missing");

    QTest::keyClicks(view->textFieldEventName, "Ann Lee");
    QTest::keyClick(view->textFieldEventName, Qt::Key_Return);
    // The wait ends when an error text is shown and the login button is visible again, which means
    // the server's answer has come back. The refusal then clears both fields.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->labelError->text().isEmpty() && view->buttonLogin->isVisible(); }, 10000));
    EXPECT_EQ(view->labelError->text(), "This exam has ended");
    EXPECT_TRUE(view->textFieldUserName->text().isEmpty());
    EXPECT_TRUE(view->textFieldEventName->text().isEmpty());
    screenshot("refused");
}

TEST_F(StartFlow, TrialCodeReachesTheChecksAndStoresTheValues)
{
    auto* login = reachLogin();
    ASSERT_NE(login, nullptr);
    // The name is typed with spaces around it. The request, the stored value and the response must
    // all carry it trimmed to "Ann Lee".
    typeAndLogin(login, "5C07E2B1D49A0F3E8B6D21F", "  Ann Lee ");
    // Either the progress bar shows or the screen has already changed, because a fast answer can
    // leave the login before this check runs.
    EXPECT_TRUE(login->loginView->progerssBar->isVisible() || currentScreen() != login);
    auto* checks = waitForScreen<ChecksPlaceholderVC>();
    ASSERT_NE(checks, nullptr);
    screenshot("checks");
    EXPECT_TRUE(client->serviceRunning());
    const auto sent = server->lastRequest("mod_api/add_not_reg_student_new/");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->params.at("e_code"), "5C07E2B1D49A0F3E8B6D21F");
    EXPECT_EQ(sent->params.at("s_name"), "Ann Lee");
    // A fresh LocalStore opened on the same config folder reads what the client saved, which shows
    // the values reached storage.
    LocalStore store(dir / "config");
    EXPECT_EQ(store.value(LocalStore::Key::eventCode), "5C07E2B1D49A0F3E8B6D21F");
    EXPECT_EQ(store.value(LocalStore::Key::eventUserName), "Ann Lee");
    EXPECT_EQ(client->response().event().studentName, "Ann Lee");

    // applicationWillTerminate is called directly to stand for quitting the app, after which the
    // companion service must have stopped.
    client->appDelegate().applicationWillTerminate();
    EXPECT_FALSE(client->serviceRunning()) << "quitting ends the companion service";
}

TEST_F(StartFlow, ServiceThatCannotStartShowsTheLaunchFailureAndCloses)
{
    // Pointing the service program at a path that does not exist makes the launch after login
    // fail.
    serviceProgram = dir / "no-such-service";
    auto* login = reachLogin();
    ASSERT_NE(login, nullptr);
    QPointer<Window> window = client->mainWindow();
    typeAndLogin(login, "5C07E2B1D49A0F3E8B6D21F", "Ann Lee");
    // alerts collects the alerts the client raises. The last one must name the launch failure, and
    // its informative text must begin with the error prefix.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 10000));
    EXPECT_EQ(alerts.back().title, "Unable to launch Veyla Service");
    EXPECT_TRUE(alerts.back().informativeText.startsWith("Launching Service failed with Error `")) << alerts.back().informativeText.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 3000)) << "the window closes without the question";
    LocalStore store(dir / "config");
    // No event code is stored when the service fails to launch.
    EXPECT_FALSE(store.value(LocalStore::Key::eventCode));
}

TEST_F(StartFlow, RunningRecordingProgramStopsTheWayIn)
{
    // The server and client are built directly instead of through startClient, so the
    // running-programs probe can be replaced. The server holds one event with recording_programs
    // set, and the probe reports one recording program.
    server = std::make_unique<test::DevServer>();
    server->addEvent({{"code", "NO-RECORDERS"}, {"eve_name", "Class: No recorders"}, {"recording_programs", true}});
    client = std::make_unique<Client>([this] {
        auto options = clientOptions();
        options.runningPrograms = [] { return std::vector<RecordingPrograms::Program>{{"OBS Studio", "obs"}}; };
        return options;
    }());
    client->start({});
    auto* login = waitForScreen<LoginVC>();
    ASSERT_NE(login, nullptr);
    typeAndLogin(login, "NO-RECORDERS", "Ann Lee");
    // The login leads to the recording-program alert, which lists the reported program's display
    // name, and the service never starts.
    auto* alert = waitForScreen<RecordingProgramAlertView>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->labelProgramNames->text(), "OBS Studio");
    EXPECT_FALSE(client->serviceRunning());
    screenshot("recording-programs");
}

} // namespace
