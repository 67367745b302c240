/*
 * Ties the desktop client together. It owns the event loop, network, exam, evidence spool,
 * companion service and sounds, builds them in the constructor's initialiser list, and gives an
 * AppDelegate the shell callbacks it drives. The delegate decides the flow and calls back into
 * openSplash, openLogin, openQuizScreen and showExamWindow. These create screens and hand them to
 * show or replaceScreen, which both report through screenDidShow. The browser, downloads and check
 * services are made on first use. The destructor tears things down in a fixed order because later
 * parts call into earlier ones.
 */
#include "shell/Client.h"

#include "browser/AllowedWebsitesVC.h"
#include "browser/BrowserService.h"

#include "app/BrandContent.h"
#include "app/CompanionService.h"
#include "screens/BrandContentPanel.h"
#include "screens/BrandLinkStrip.h"
#include "evidence/EarlierEvidenceWindow.h"
#include "exammode/InAppExam.h"

#include "app/ServiceMessage.h"
#include "app/SplashFlow.h"
#include "app/SystemInfo.h"
#include "exam/ExamDashboard.h"
#include "face/FaceModels.h"
#include "face/YuNetFaceFinder.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "kit/AlertSheet.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"
#include "kit/WindowHints.h"
#include "platform/Reachability.h"
#include "checks/CheckScreens.h"
#include "checks/CheckServices.h"
#include "checks/MobileVC.h"
#include "calculator/CalculatorVC.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadManagerVC.h"
#include "downloads/EngineDownloadRequest.h"
#include "screens/ChecksPlaceholderVC.h"
#include "screens/GoodLuckExamVC.h"
#include "screens/LoginVC.h"
#include "screens/NewVersionVC.h"
#include "screens/RecordingProgramAlertView.h"
#include "screens/SplashVC.h"
#include "screens/SystemErrorVC.h"
#include "shell/ProcessList.h"
#include "shell/ServiceExamBrowser.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace veyla::desktop {

namespace fs = std::filesystem;

// Sounds of the exam through PulseAudio's player, from the resources' "sounds" folder.
class Client::Sounds final : public platform::SoundPlayer {
public:
    // Plays <name>.wav from the sounds folder with paplay, discarding output and errors; a name
    // with no such file is skipped without a message.
    explicit Sounds(platform::MainLoop& loop) : loop_(loop) {}
    void play(const std::string& name) override
    {
        const auto file = GlobalConstants::resourcesFolder() / "sounds" / (name + ".wav");
        if (!fs::exists(file))
            return;
        ProcessOptions options;
        options.discardOutput = true;
        options.errors = ProcessOptions::Errors::discard;
        players_.push_back(ChildProcess::start(loop_, "paplay", {file.string()}, options, nullptr));
        // Only the last four player handles are kept; a fifth play drops the oldest handle from
        // the vector.
        if (players_.size() > 4)
            players_.erase(players_.begin());
    }

private:
    platform::MainLoop& loop_;
    std::vector<std::unique_ptr<ChildProcess>> players_;
};

namespace {

// The server address is overridden only when the options give one, and reachability defaults to
// platform::isInternetReachable. The log lambda holds the logger by reference, so the logger must
// outlive the network.
Network::Options networkOptions(const Client::Options& options, Logger& logger)
{
    Network::Options n;
    if (options.serverAddress)
        n.serverAddress = *options.serverAddress;
    n.reachable = options.reachable ? options.reachable : std::function<bool()>(platform::isInternetReachable);
    n.log = [&logger](std::string_view line) { logger.log(line); };
    return n;
}

// Returns one entry per process. The identity is the executable's file name, or the process name
// when no executable path is known; for example, /opt/tool/rec gives "rec".
std::vector<RecordingPrograms::Program> runningProgramsFromProc()
{
    std::vector<RecordingPrograms::Program> programs;
    for (const auto& p : ProcessList::current()) {
        RecordingPrograms::Program program;
        program.name = p.name;
        program.identity = p.executable.empty() ? p.name : p.executable.filename().string();
        programs.push_back(std::move(program));
    }
    return programs;
}

} // namespace

Client::Client() : Client(Options{}) {}

// The browser service is made on first call, then the download manager, whose cookie lookup reads
// that browser's cookie store. The event name is empty when no event is loaded.
BrowserService& Client::browser()
{
    if (!browser_) {
        browser_ = std::make_unique<BrowserService>(BrowserService::Services{
            response_, network_, [this](std::string_view line) { logger_.log(line); }, GlobalConstants::resourcesFolder(), QUrl(),
            [this] { return exam_.isEnd(); },
            [this] { return constants_.homeEventFolder(response_.hasEvent() ? response_.event().eventName : std::string()); }});
        browser_->followScreenRecording(delegate_->isRecording);
    }
    if (!downloads_) {
        DownloadManager::Options options;
        options.resumeRoot = constants_.eventFolder(response_.hasEvent() ? response_.event().eventName : std::string());
        BrowserService* service = browser_.get();
        options.cookies = [service](const Url& address) { return service->cookies().headerFor(address); };
        downloads_ = std::make_unique<DownloadManager>(loop_, std::move(options));
        downloadHandler_ = std::make_unique<DownloadHandler>(*downloads_);
    }
    // Reassigned on every call, always to the same handler.
    browser_->downloadHandler = [this](QWebEngineDownloadRequest* request) { return downloadHandler_->handle(request); };
    return *browser_;
}

// Each member is built from the ones before it: the logger on the constants and the loop's clock,
// the response on the face finder, the network on the response and logger, and the exam on most of
// them.
Client::Client(Options options)
    : options_(std::move(options)), constants_(options_.roots.value_or(GlobalConstants::systemRoots())),
      logger_(constants_, loop_.clock()), store_(options_.storeRoot.value_or(LocalStore::defaultRoot())),
      faceFinder_(std::make_unique<YuNetFaceFinder>()), response_(faceFinder_.get()),
      network_(loop_, response_, networkOptions(options_, logger_)), examServer_(network_), dashboardServer_(network_),
      sounds_(std::make_unique<Sounds>(loop_)),
      exam_(Exam::Services{loop_, response_, examServer_, *sounds_, constants_, logger_, options_.reachable,
                           [this] {
                               // The exam's recording hook does nothing until check services
                               // exist, and its waiting-videos hook reports false without a spool.
                               if (checkServices_)
                                   checkServices_->startScreenRecording();
                           },
                           {},
                           [this] { return spool_ && spool_->videosWaiting(); }}),
      sessionReset_(store_, constants_, response_),
      housekeeping_(StartupHousekeeping::Paths{constants_.roots().documents, constants_.temporaryExamFolder()},
                    [this](std::string_view line) { logger_.log(line); })
{
    // The spool opens before anything is sent, so the network's queues get it as their keeper from
    // the start.
    openEvidenceSpool();
    response_.setExamSession(&exam_);
    // The check screens are built lazily, and building them creates the check services on first
    // use.
    screens.checks = [this] { return CheckScreens::make(*this, checkServices()); };
    screens.pairing = [this] {
        // Pairing opens only once an event is loaded.
        if (response_.hasEvent())
            MobileVC::showPairing(QString::fromStdString(response_.pairingText()));
    };
    screens.dashboard = [this](QWidget* from) { showExamWindow(from); };
    brandContentPresenter = [this](QWidget* screen, std::function<void()> onFinished) {
        const std::string event = response_.hasEvent() ? response_.event().eventName : std::string();
        BrandContentPanel::show({loop_, BrandContent::fetchWith(network_), BrandContent::brandFolder(constants_, event)},
                                std::move(onFinished), screen);
    };
    // The delegate gets callbacks for system info, retried sending and logging instead of the
    // members themselves.
    AppDelegate::Parts parts{loop_,
                             *this,
                             response_,
                             exam_,
                             sessionReset_,
                             housekeeping_,
                             [this] { return SystemInfo::text(SystemInfo::collect(SystemInfo::Sources{}, loop_.clock().wallNow())); },
                             [this](Router::ClientCheck endpoint, std::function<void(const Json&)> onAnswer) {
                                 sendRetrying(endpoint, std::move(onAnswer));
                             },
                             [this](std::string_view line) { logger_.log(line); }};
    delegate_ = std::make_unique<AppDelegate>(std::move(parts));
}

Client::~Client()
{
    // Order matters. The splash flow goes first so its callbacks stop reaching the window. The
    // windows go before the browser and services they call, and the face-model thread is joined
    // last, so destruction waits for a running load.
    splashFlow_.reset();
    if (window_)
        delete window_.data();
    if (examDashboard_)
        delete examDashboard_->window();
    inAppExam_.reset(); // its page handlers live in the browser
    browser_.reset(); // its windows call into the exam window's controller
    downloadHandler_.reset();
    downloads_.reset(); // pauses what still runs, its resume data kept
    checkServices_.reset(); // after the screens that use them
    if (modelLoader_.joinable())
        modelLoader_.join();
}

void Client::openEvidenceSpool()
{
    evidence::EvidenceSpool::Options o;
    // With evidenceRoot set, the journal and spool go under <root>/state/veyla and the key under
    // <root>/config/veyla; otherwise the spool's defaults apply.
    if (options_.evidenceRoot) {
        o.journalFile = *options_.evidenceRoot / "state" / "veyla" / "evidence.sqlite";
        o.spoolFolder = *options_.evidenceRoot / "state" / "veyla" / "spool";
        o.keyFile = *options_.evidenceRoot / "config" / "veyla" / "evidence.key";
    }
    o.serverAddress = network_.serverAddress();
    o.log = [this](std::string_view line) { logger_.log(line); };
    o.diskFull = [this] { warnDiskFull(); };
    o.loop = &loop_;
    std::string error;
    spool_ = evidence::EvidenceSpool::open(std::move(o), error);
    // On failure the error is logged and spool_ stays null. sendEarlierEvidence, waitingSummary
    // and the exam's hook check for that.
    if (!spool_) {
        logger_.log(error);
        return;
    }
    network_.queues().setKeeper(spool_.get());
}

void Client::sendEarlierEvidence()
{
    // Runs at most once per client; without a spool it does nothing.
    if (!spool_ || earlierEvidence_)
        return;
    earlierEvidence_ = std::make_unique<evidence::EarlierEvidence>(loop_, *spool_, network_);
    // A split a crash cut short is composed again from its kept frames.
    auto runner = std::make_shared<ChildProcessRunner>(loop_);
    // The runner is shared through the lambda's copy of the pointer, so it lives as long as the
    // lambda and serves every FFMPEG made from it.
    earlierEvidence_->media = [this, runner](const std::filesystem::path& frames) {
        return FFMPEG::make({loop_, *runner, FFMPEG::findExecutable(), [this](const std::string& line) { logger_.log(line); }}, frames);
    };
    earlierEvidence_->onFinished = [this] { logger_.log("Evidence of the earlier exam: " + spool_->waitingText()); };
    earlierEvidenceWindow_ = EarlierEvidenceWindow::open(*earlierEvidence_);
}

void Client::warnDiskFull()
{
    // The warning appears once per client run, however often the spool reports a full disk.
    if (diskFullShown_)
        return;
    diskFullShown_ = true;
    const QString text = QStringLiteral("The disk is full. Evidence already kept on this computer is safe, but new "
                                        "evidence cannot be kept until you free some space.");
    AlertSheet::alert(window_, text);
}

EarlierEvidenceWindow* Client::earlierEvidenceWindow() const
{
    return earlierEvidenceWindow_;
}

QString Client::waitingSummary() const
{
    // Without a spool, the text for an empty waiting list is used.
    return QString::fromStdString(spool_ ? spool_->waitingText() : evidence::EvidenceSpool::waitingText({}));
}

void Client::start(const std::vector<std::string>& links)
{
    // Before the start-up clears the temporary folders: what an earlier run left goes first.
    sendEarlierEvidence();
    // The system hands over the link of a start before it reports the start itself.
    if (!links.empty())
        delegate_->applicationOpenURLs(links);
    // A link handled just above may already have called terminate, which sets terminating_; the
    // launch is then skipped.
    if (terminating_)
        return;
    delegate_->applicationDidFinishLaunching();
}

void Client::openLink(const std::string& link)
{
    // The main window is raised before the link is handled, so a second start brings this client
    // forward.
    if (window_) {
        window_->raise();
        window_->activateWindow();
    }
    delegate_->applicationOpenURLs({link});
}

void Client::sendRetrying(const Router::Endpoint& endpoint, std::function<void(const Json&)> onAnswer)
{
    network_.sendRetrying(endpoint, [onAnswer = std::move(onAnswer)](const Network::Answer& answer) {
        // A missing answer value reaches the callback as an empty Json; a null callback is
        // skipped.
        if (onAnswer)
            onAnswer(answer.value.value_or(Json()));
    });
}

CheckEntry::Steps Client::checkEntrySteps(QWidget* screen)
{
    // Every step holds the screen through a QPointer and does nothing once it is gone, so late
    // server answers never touch a deleted screen.
    QPointer<QWidget> guarded(screen);
    CheckEntry::Steps steps;
    steps.fetchRecordingPrograms = [this](std::function<void(const Json&)> done) {
        sendRetrying(Router::ClientCheck::blackList, std::move(done));
    };
    // An injected running-program source replaces the /proc scan when the options provide one.
    steps.runningPrograms = options_.runningPrograms ? options_.runningPrograms : runningProgramsFromProc;
    steps.showRecordingPrograms = [this, guarded](const std::string& names) {
        if (!guarded)
            return;
        log("Recording programs running: " + names);
        // The alert takes the check screen's place in its window.
        auto* alert = new RecordingProgramAlertView();
        alert->setProgramNames(QString::fromStdString(names));
        replaceScreen(guarded, alert);
    };
    steps.showBrand = [this, guarded](CheckEntry::Continue next) {
        if (guarded)
            brandContentPresenter(guarded, std::move(next));
    };
    steps.launchService = [this, guarded](CheckEntry::Continue next) {
        if (guarded)
            launchService(guarded, std::move(next));
    };
    return steps;
}

fs::path Client::serviceProgramPath() const
{
    if (options_.serviceProgram)
        return *options_.serviceProgram;
    // By default, the program named veyla-service beside the running executable.
    return fs::path(QCoreApplication::applicationDirPath().toStdString()) / "veyla-service";
}

void Client::launchService(QWidget* screen, std::function<void()> launched)
{
    const fs::path program = serviceProgramPath();
    QPointer<QWidget> guarded(screen);
    // Logs every failure. Only if the screen is still alive does it show an alert, whose only
    // action closes the window without asking.
    auto failed = [this, guarded](const std::string& error) {
        log("Launching Service failed with Error `" + error + "`");
        if (!guarded)
            return;
        AlertSheet::alert(
            guarded, QStringLiteral("Launching Service failed with Error `%1`").arg(QString::fromStdString(error)),
            [guarded] {
                if (!guarded)
                    return;
                if (auto* w = qobject_cast<Window*>(guarded->window())) {
                    w->warningAlert = false;
                    w->closeWithoutAsking();
                }
            },
            QStringLiteral("Unable to launch Veyla Service"));
    };
    // The program must be a regular file this user may execute. A missing file gives the "could
    // not be found at" message with the full path.
    if (!fs::is_regular_file(program) || ::access(program.c_str(), X_OK) != 0) {
        // Failures are posted to the loop rather than reported inside this call, so the caller's
        // current step finishes first.
        loop_.post([failed, program] { failed("The application \u201c" + program.filename().string() + "\u201d could not be found at " + program.string()); });
        return;
    }
    // A new CompanionService is made only when none exists or the program path changed; otherwise
    // repeated launches reuse the same object.
    if (!service_ || serviceProgram_ != program) {
        service_ = std::make_unique<CompanionService>(loop_, program, QCoreApplication::applicationFilePath().toStdString());
        serviceProgram_ = program;
    }
    // Ends the copy it started and any other copy of this session before starting one.
    if (const auto error = service_->launch()) {
        loop_.post([failed, error = *error] { failed(error); });
        return;
    }
    // Success is posted too, so launched always runs on a later loop turn.
    loop_.post(std::move(launched));
}

CheckServices& Client::checkServices()
{
    if (!checkServices_)
        checkServices_ = std::make_unique<CheckServices>(*this, CheckServices::Options{});
    return *checkServices_;
}

void Client::setCheckServices(std::unique_ptr<CheckServices> services)
{
    // The check services held before are replaced and destroyed.
    checkServices_ = std::move(services);
}

bool Client::serviceRunning() const
{
    return service_ && service_->isRunning();
}

// If current is its window's content, next takes its place at once, the title follows an
// ExamWindow's title, and the show is reported.
void Client::replaceScreen(QWidget* current, QWidget* next)
{
    QPointer<QWidget> guardedCurrent(current);
    QPointer<QWidget> guardedNext(next);
    auto* window = current ? qobject_cast<Window*>(current->window()) : nullptr;
    if (window && window->content() == current) {
        window->setContent(next);
        if (auto* screen = qobject_cast<ExamWindow*>(next))
            window->setWindowTitle(screen->title);
        screenDidShow(next);
        return;
    }
    // A null current leaves next with nowhere to go, so it is deleted.
    if (!current) {
        delete next; // the screen it was meant to replace is gone
        return;
    }
    // Otherwise the swap is tried again every 300 ms. If next is gone, nothing happens; if current
    // is gone, next is deleted.
    QTimer::singleShot(300, this, [this, guardedCurrent, guardedNext] {
        if (!guardedNext)
            return;
        if (!guardedCurrent) {
            delete guardedNext.data();
            return;
        }
        replaceScreen(guardedCurrent, guardedNext);
    });
}

void Client::handOverToChecks(QWidget* screen)
{
    if (screen && screens.checks)
        replaceScreen(screen, screens.checks());
}

void Client::showPairing()
{
    if (screens.pairing)
        screens.pairing();
}

ExamDashboard* Client::showDashboard(ExamBrowser& browser, ExamViewController::Monitoring monitoring, platform::DevicePresence* devices)
{
    // System info falls back to collecting it now from the loop's wall clock.
    if (!monitoring.systemInfo)
        monitoring.systemInfo = [this] { return SystemInfo::text(SystemInfo::collect(SystemInfo::Sources{}, loop_.clock().wallNow())); };
    ExamDashboard::Parts parts{loop_, response_, exam_, constants_, logger_, dashboardServer_, browser, *sounds_, std::move(monitoring), devices};
    parts.showPairing = [this](const std::string&) { showPairing(); };
    parts.studentPicture = [this] {
        const auto& picture = response_.profileImage();
        // Only an 8-bit three-channel image converts; anything else gives an empty pixmap.
        if (!picture || picture->empty() || picture->type() != CV_8UC3)
            return QPixmap();
        // copy detaches the QImage from the matrix memory, which the QImage constructor only
        // borrows.
        return QPixmap::fromImage(QImage(picture->data, picture->cols, picture->rows, static_cast<int>(picture->step), QImage::Format_BGR888).copy());
    };
    return ExamDashboard::showDashboard(std::move(parts));
}

void Client::showExamWindow(QWidget* from)
{
    // A second call while a dashboard exists does nothing.
    if (examDashboard_)
        return;
    CheckServices& services = checkServices();
    BrowserService& service = browser();
    if (!examBrowser_)
        examBrowser_ = std::make_unique<ServiceExamBrowser>(service);
    // Before the exam window starts the exam: its page asks for the exam data as it loads.
    if (InAppExam::runsFor(response_) && !inAppExam_) {
        inAppExam_ = std::make_unique<InAppExam>(InAppExam::Parts{
            loop_, network_, response_, exam_, constants_, logger_, service, services.sharedCamera(), services.sharedMicrophone(),
            services.devices(), [this] {
                if (examDashboard_)
                    examDashboard_->controller().confirmEndExam();
            }});
        examBrowser_->onRemainingTime = [this](const std::string& text) {
            // Remaining time is forwarded only while the in-app exam exists.
            if (inAppExam_)
                inAppExam_->setRemainingTime(text);
        };
        // The exam's end closes the browser and is complete once the loop comes back.
        examBrowser_->onClose = [this] {
            // Posting lets the close finish before examEnded is called, and only if the exam
            // really ended.
            loop_.post([this] {
                if (inAppExam_ && exam_.isEnd())
                    inAppExam_->examEnded();
            });
        };
    }
    // Each browser hook below holds the dashboard through a QPointer, so hooks that fire after it
    // is gone do nothing.
    examDashboard_ = showDashboard(*examBrowser_, services.examMonitoring(), &services.devices());
    QPointer<ExamDashboard> dashboard = examDashboard_;
    services.setMonitorWindow([dashboard]() -> MonitorWindow* { return dashboard.data(); });
    service.onEndRequested = [dashboard] {
        if (dashboard)
            dashboard->controller().confirmEndExam();
    };
    service.onExamPageOpened = [dashboard] {
        if (dashboard)
            dashboard->controller().startExamMonitoring();
    };
    service.onReviewPageOpened = [dashboard] {
        if (dashboard)
            dashboard->controller().endExam();
    };
    // Closing the exam browser ends the whole client.
    service.onCloseRequested = [this] { terminate(); };
    service.toolbar.calculator = [] { CalculatorVC::open(); };
    service.toolbar.allowedWebsites = [browser = &service] { AllowedWebsitesVC::open(*browser); };
    service.toolbar.downloads = [this](QWidget* anchor) { DownloadManagerVC::popUp(*downloads_, anchor); };
    service.toolbar.chat = [dashboard] {
        if (dashboard)
            dashboard->showMessenger();
    };
    service.toolbar.word = [dashboard] {
        if (dashboard)
            dashboard->controller().openDocument(ExamViewController::Document::word);
    };
    service.toolbar.excel = [dashboard] {
        if (dashboard)
            dashboard->controller().openDocument(ExamViewController::Document::excel);
    };
    service.setWaitingSummary([this] { return waitingSummary(); });
    // The check screen's window goes once its handler has returned; the exam window is the
    // client's window from now on (closing the old one must not end the client).
    Window* old = from ? qobject_cast<Window*>(from->window()) : window_.data();
    // The dashboard's window becomes window_ and gets the quit-on-destroy hook only when it
    // replaces the main window.
    if (old == window_.data()) {
        window_ = examDashboard_->window();
        endWithMainWindow();
    }
    // deleteLater lets the handler that called this finish before the old window goes.
    if (old)
        old->deleteLater();
    screenDidShow(examDashboard_->dashboard());
}

void Client::endWithMainWindow()
{
    // The main window may close while one of its sheets is still on screen, which Qt does not
    // count as the last window closing: the client ends with it all the same.
    connect(window_, &QObject::destroyed, this, [this] {
        // Checked on the next loop turn, and the client quits only if window_ is still null then,
        // so a replacement window assigned meanwhile keeps it running.
        QTimer::singleShot(0, this, [this] {
            if (!window_)
                QCoreApplication::quit();
        });
    });
}

ExamDashboard* Client::examDashboard() const
{
    return examDashboard_;
}

void Client::show(QWidget* screen)
{
    auto* exam = qobject_cast<ExamWindow*>(screen);
    const QString title = exam ? exam->title : QStringLiteral("Veyla");
    // The first screen opens the main window with the brand footer; later screens take over its
    // content and bring it to the front.
    if (!window_) {
        window_ = StandardWindow::openScreenWindow(screen, title);
        window_->setFooter(new BrandLinkStrip());
        endWithMainWindow();
    } else {
        // Screens such as NewVersionVC clear this flag, so each new screen starts with the
        // confirmation turned on again.
        window_->warningAlert = true;
        window_->setContent(screen);
        window_->setWindowTitle(title);
        window_->raise();
        window_->activateWindow();
    }
    screenDidShow(screen);
}

void Client::screenDidShow(QWidget* screen)
{
    // Every shown screen is announced, whether or not screenshots are taken.
    emit screenShown(screen);
    if (!options_.screenshotFolder || !screen)
        return;
    QPointer<QWidget> guarded(screen);
    // With a screenshot folder set, the whole window is grabbed 600 ms later, unless the screen
    // has gone.
    QTimer::singleShot(600, this, [this, guarded] {
        if (!guarded || !guarded->window())
            return;
        const auto* exam = qobject_cast<ExamWindow*>(guarded.data());
        // An identifier wins over the class name, and the namespace is stripped from either.
        QString name = exam && !exam->identifier.isEmpty() ? exam->identifier : QString::fromLatin1(guarded->metaObject()->className());
        name.remove(QStringLiteral("veyla::desktop::"));
        fs::create_directories(*options_.screenshotFolder);
        // The number is padded to two digits: the third capture of the splash is 03-splash.png.
        const auto file = *options_.screenshotFolder / QStringLiteral("%1-%2.png").arg(++screenshotNumber_, 2, 10, QLatin1Char('0')).arg(name).toStdString();
        guarded->window()->grab().save(QString::fromStdString(file.string()));
    });
}

// AppDelegate::Shell

int Client::runningInstanceCount()
{
    // Counts this process plus each other copy of the program that ProcessList finds.
    return 1 + static_cast<int>(ProcessList::otherCopiesOfThisProgram().size());
}

std::optional<std::int64_t> Client::otherInstance()
{
    // A stored instance wins; otherwise the first other copy found is used, or none when there is
    // none.
    if (otherInstance_)
        return otherInstance_;
    const auto others = ProcessList::otherCopiesOfThisProgram();
    if (others.empty())
        return std::nullopt;
    return others.front();
}

void Client::showTerminationAlert()
{
    AlertSheet::Request request;
    request.message = QStringLiteral("The %1 application is already running, Do you want to close it and open another one?")
                          .arg(QCoreApplication::applicationName());
    request.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
    request.warning = true;
    // The pressed button's text, "No" or "Yes", goes to the delegate.
    AlertSheet::show(nullptr, request, [this](const QString& button) { delegate_->actionYesorNoToClose(button.toStdString()); });
}

void Client::terminateInstance(std::int64_t instance)
{
    // Ids of zero or below are ignored; kill with those would signal a process group rather than
    // one process.
    if (instance > 0)
        ::kill(static_cast<pid_t>(instance), SIGTERM);
}

void Client::activateInstance(std::int64_t instance)
{
    WindowHints::activateWindowsOf(static_cast<long>(instance));
}

// Starts at most one loader per client: the thread stays joinable until the destructor joins it.
void Client::loadFaceModels()
{
    // Off the GUI thread: the window comes up while the models load.
    if (!modelLoader_.joinable())
        modelLoader_ = std::thread([] { FaceModels::load(); });
}

void Client::openSplash(const std::optional<NewVersion>& version)
{
    // Any earlier splash flow is dropped before a new one is made.
    splashFlow_.reset();
    auto* splash = new SplashVC(version);
    splash->identifier = QStringLiteral("splash");
    QPointer<SplashVC> guarded(splash);
    SplashFlow::Screens screens;
    // Each flow screen replaces whatever the main window shows at that moment, or is deleted when
    // there is no window.
    screens.showNewVersion = [this](const NewVersion& v) { replaceScreen(window_ ? window_->content() : nullptr, new NewVersionVC(v)); };
    screens.showLogin = [this] { replaceScreen(window_ ? window_->content() : nullptr, new LoginVC(*this, std::nullopt, std::nullopt)); };
    screens.showConnectionFailed = [this] {
        replaceScreen(window_ ? window_->content() : nullptr,
                      new SystemErrorVC(QString::fromLatin1(SplashFlow::connectionFailedTitle),
                                        QString::fromLatin1(SplashFlow::connectionFailedMessage)));
    };
    splashFlow_ = std::make_unique<SplashFlow>(
        loop_, [this](Router::ClientCheck endpoint, std::function<void(const Json&)> onAnswer) {
            sendRetrying(endpoint, std::move(onAnswer));
        },
        [this] { return network_.isReachable(); }, std::move(screens));
    connect(splash, &ExamWindow::appeared, this, [this, guarded] {
        // Runs only while the splash is alive, still carries the "splash" identifier, and a flow
        // exists.
        if (!guarded || guarded->identifier != QLatin1String("splash") || !splashFlow_)
            return;
        // The busy indicator shows only without a known new version: openSplash(std::nullopt)
        // shows it while the flow asks the server.
        guarded->progressIndicator->setVisible(!guarded->version);
        splashFlow_->appear(guarded->version);
    });
    show(splash);
}

void Client::openLogin(const std::string& eventId, const std::optional<std::string>& name)
{
    // Dropping the splash flow stops it from replacing the login screen afterwards.
    splashFlow_.reset();
    auto* login = new LoginVC(*this, eventId, name);
    login->identifier = QStringLiteral("login");
    show(login);
}

void Client::openQuizScreen(Response::Event::Session session)
{
    splashFlow_.reset();
    const QString message = QStringLiteral("Please close the Veyla program");
    ExamWindow* screen = nullptr;
    // An expired or not-started session gets an error screen asking the user to close the program;
    // a started session gets the good-luck screen.
    switch (session) {
    case Response::Event::Session::expired:
        screen = new SystemErrorVC(QStringLiteral("This exam session has expired."), message);
        break;
    case Response::Event::Session::notStarted:
        screen = new SystemErrorVC(QStringLiteral("This exam session has not started yet."), message);
        break;
    case Response::Event::Session::started:
        screen = new GoodLuckExamVC(*this);
        break;
    }
    // The same identifier names the screenshot whichever case was chosen.
    screen->identifier = QStringLiteral("goodluckexam");
    show(screen);
}

void Client::presentError(const AppError& error)
{
    AlertSheet::Request request;
    request.title = QStringLiteral("Veyla");
    request.message = QString::fromStdString(error.what());
    request.warning = true;
    // Shown over the main window with no handler for the answer.
    AlertSheet::show(window_, request, nullptr);
}

void Client::speakWelcome()
{
    // Speaks only when the options ask for speech.
    if (!options_.speech)
        return;
    ProcessOptions options;
    options.discardOutput = true;
    options.errors = ProcessOptions::Errors::discard;
    // 140 words a minute: the slower-than-usual rate the welcome is spoken at.
    speech_.push_back(ChildProcess::start(loop_, "espeak-ng", {"-v", "en-us", "-s", "140", "Welcome to Veyla"}, options, nullptr));
    // At most two speech process handles are kept; the oldest is dropped first.
    if (speech_.size() > 2)
        speech_.erase(speech_.begin());
}

void Client::terminateApplications(std::string_view bundleIdentifier)
{
    // Any bundle identifier but the service's is ignored.
    if (bundleIdentifier != ServiceMessage::serviceBundleIdentifier)
        return;
    if (service_)
        service_->terminate(); // the one this client started, with its helpers
    // Copies left by an earlier client of this session; another user's or session's stay.
    CompanionService::forceEndRunningCopies();
}

void Client::terminate()
{
    // The flag is set first so a start still in progress skips the launch. The quit is posted, so
    // it happens on a later loop turn rather than inside the caller.
    terminating_ = true;
    loop_.post([] { QCoreApplication::quit(); });
}

void Client::pauseDownloads()
{
    // Does nothing before the download manager has been made.
    if (downloads_)
        downloads_->pauseAll();
}

} // namespace veyla::desktop
