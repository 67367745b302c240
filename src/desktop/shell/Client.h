#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "app/AppDelegate.h"
#include "app/CheckEntry.h"
#include "app/SessionReset.h"
#include "app/StartupHousekeeping.h"
#include "dashboard/DashboardServer.h"
#include "dashboard/ExamViewController.h"
#include "evidence/EarlierEvidence.h"
#include "evidence/EvidenceSpool.h"
#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "model/Response.h"
#include "network/Network.h"
#include "platform/SoundPlayer.h"
#include "shell/QtMainLoop.h"
#include "storage/ChildProcess.h"
#include "storage/GlobalConstants.h"
#include "storage/LocalStore.h"
#include "storage/Logger.h"
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#endif

#include "kit/Window.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace veyla::desktop {
class BrowserService;
}

namespace veyla {
class CompanionService;
class DownloadManager;
class SplashFlow;
class YuNetFaceFinder;
}

namespace veyla::desktop {

class EarlierEvidenceWindow;
class ExamDashboard;
class CheckServices;
class ServiceExamBrowser;
class InAppExam;
class DownloadHandler;

// Where the screens after the login come from. The check screens fill `checks`; until then
// it makes a plain placeholder.
struct ScreenFactory {
    std::function<QWidget*()> checks;
    std::function<void()> pairing; // the companion phone window
    // The end of the checks: the exam dashboard takes over from the check screen `from`.
    std::function<void(QWidget* from)> dashboard;
};

// The composition root of the desktop client: makes the core objects once, implements what
// the start-up needs of the desktop (AppDelegate::Shell) and moves the one main window from
// screen to screen. Screens read and drive the objects it hands out.
class Client final : public QObject, public AppDelegate::Shell {
    Q_OBJECT
public:
    struct Options {
        std::optional<std::string> serverAddress;      // default: VEYLA_SERVER or the build's address
        std::function<bool()> reachable;                // default: the machine's default route
        std::optional<std::filesystem::path> serviceProgram; // default: veyla-service beside the client
        std::optional<GlobalConstants::Roots> roots;    // default: the user's folders
        std::optional<std::filesystem::path> storeRoot; // default: the user's configuration folder
        bool speech = true;                             // the spoken welcome
        std::optional<std::filesystem::path> screenshotFolder; // a picture of every screen shown
        std::function<std::vector<RecordingPrograms::Program>()> runningPrograms; // default: /proc
        // The evidence journal and spool go to "state", its key to "config" below it; default:
        // the XDG state and configuration folders.
        std::optional<std::filesystem::path> evidenceRoot;
    };

    Client();
    explicit Client(Options options);
    ~Client() override;

    // Start-up as the system would run it, with the links given on the command line.
    void start(const std::vector<std::string>& links);
    // A link handed over by a second start.
    void openLink(const std::string& link);

    platform::MainLoop& loop() { return loop_; }
    Response& response() { return response_; }
    Network& network() { return network_; }
    Exam& exam() { return exam_; }
    LocalStore& store() { return store_; }
    GlobalConstants& constants() { return constants_; }
    Logger& logger() { return logger_; }
    AppDelegate& appDelegate() { return *delegate_; }
    // Null when the spool could not be opened (the uploads then go as they always did).
    evidence::EvidenceSpool* evidenceSpool() { return spool_.get(); }
    // The close screen's line about what has not reached the server yet (count and size).
    QString waitingSummary() const;
    // The window about an earlier exam's evidence, while it is open.
    EarlierEvidenceWindow* earlierEvidenceWindow() const;
    void log(std::string_view line) { logger_.log(line); }

    ScreenFactory screens;
    // Shows the brand content panel over a screen and calls onFinished once it is done. The
    // default has no panel and finishes at once.
    std::function<void(QWidget* screen, std::function<void()> onFinished)> brandContentPresenter;

    // The steps into the checks for a screen of the main window.
    CheckEntry::Steps checkEntrySteps(QWidget* screen);
    // Sends a request retried until answered and hands its JSON over on the loop.
    void sendRetrying(const Router::Endpoint& endpoint, std::function<void(const Json&)> onAnswer);
    // The companion service: ends a running one, starts it again; `launched` runs once it started,
    // else the launch-failure sheet is shown on the screen's window, which then closes.
    void launchService(QWidget* screen, std::function<void()> launched);
    bool serviceRunning() const;

    // Screen replacement: `next` takes the place of `current` in its window; when `current`
    // is not in a window yet, checked again every 0.3 s; nothing happens when it is gone.
    void replaceScreen(QWidget* current, QWidget* next);
    // The check screens take the screen's place; the companion phone window.
    void handOverToChecks(QWidget* screen);
    void showPairing();
    // The exam window once the checks are done, over this client's session, exam and server;
    // the browser, the broker and the monitors come from the caller.
    ExamDashboard* showDashboard(ExamBrowser& browser, ExamViewController::Monitoring monitoring = {},
                                 platform::DevicePresence* devices = nullptr);
    // The end of the checks: the exam window over the restricted browser and the checks' broker,
    // monitors and devices takes the main window's place (once).
    void showExamWindow(QWidget* from);
    ExamDashboard* examDashboard() const;
    // The in-app exam of an event without an exam address, once the exam window opened.
    InAppExam* inAppExam() const { return inAppExam_.get(); }
    // Shows a screen in the main window (opening the window when there is none).
    void show(QWidget* screen);
    Window* mainWindow() const { return window_; }
    // The restricted exam browser, made on first use (the web engine starts with it).
    BrowserService& browser();
    // The devices, monitors and broker of the checks (and the exam after them), made on first use.
    CheckServices& checkServices();
    void setCheckServices(std::unique_ptr<CheckServices> services);

    // AppDelegate::Shell
    int runningInstanceCount() override;
    void showTerminationAlert() override;
    std::optional<std::int64_t> otherInstance() override;
    void terminateInstance(std::int64_t instance) override;
    void activateInstance(std::int64_t instance) override;
    void loadFaceModels() override;
    void openSplash(const std::optional<NewVersion>& version) override;
    void openLogin(const std::string& eventId, const std::optional<std::string>& name) override;
    void openQuizScreen(Response::Event::Session session) override;
    void presentError(const AppError& error) override;
    void speakWelcome() override;
    void terminateApplications(std::string_view bundleIdentifier) override;
    void terminate() override;
    void pauseDownloads() override;

    // The other running client when single-instance hand-over found one (its process id).
    void setOtherInstance(std::optional<std::int64_t> pid) { otherInstance_ = pid; }

signals:
    void screenShown(QWidget* screen);

private:
    class Sounds;
    void screenDidShow(QWidget* screen);
    void endWithMainWindow();
    std::filesystem::path serviceProgramPath() const;
    void openEvidenceSpool();
    void sendEarlierEvidence();
    void warnDiskFull();

    Options options_;
    QtMainLoop loop_;
    GlobalConstants constants_;
    Logger logger_;
    LocalStore store_;
    std::unique_ptr<evidence::EvidenceSpool> spool_; // outlives the network that hands it uploads
    std::unique_ptr<YuNetFaceFinder> faceFinder_;
    Response response_;
    Network network_;
    NetworkExamServer examServer_;
    NetworkDashboardServer dashboardServer_;
    std::unique_ptr<platform::SoundPlayer> sounds_;
    Exam exam_;
    SessionReset sessionReset_;
    StartupHousekeeping housekeeping_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<BrowserService> browser_;
    std::unique_ptr<ServiceExamBrowser> examBrowser_;
    QPointer<ExamDashboard> examDashboard_;
    std::unique_ptr<DownloadManager> downloads_; // the browser's downloads, made with it
    std::unique_ptr<DownloadHandler> downloadHandler_;
    std::unique_ptr<SplashFlow> splashFlow_;
    std::unique_ptr<evidence::EarlierEvidence> earlierEvidence_;
    QPointer<EarlierEvidenceWindow> earlierEvidenceWindow_;
    bool diskFullShown_ = false;
    bool terminating_ = false;

    QPointer<Window> window_;
    std::unique_ptr<CompanionService> service_;
    std::unique_ptr<CheckServices> checkServices_;
    std::unique_ptr<InAppExam> inAppExam_; // uses the browser and the checks' devices
    std::filesystem::path serviceProgram_; // the program service_ starts
    std::vector<std::unique_ptr<ChildProcess>> speech_;
    std::thread modelLoader_;
    std::optional<std::int64_t> otherInstance_;
    int screenshotNumber_ = 0;
};

} // namespace veyla::desktop
