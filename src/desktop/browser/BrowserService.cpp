/*
 * Ties the desktop exam browser together as a single QObject. It registers itself as the shared
 * service and owns an off-the-record web engine profile whose cookies are mirrored into the jar
 * the address probe reads. It also owns the browser window, the windows still closing, and the
 * close screen. Tabs report navigations, typed addresses, downloads, file choosers and page
 * messages here. These are checked against the event's rules, passed to callbacks set by the host,
 * or refused and logged. Engine and observer callbacks reach the host only through queued calls on
 * the main thread.
 */
#include "browser/BrowserService.h"

#include "browser/BrowserRules.h"

#include "browser/BrowserVC.h"
#include "browser/BrowserWindow.h"
#include "browser/CloseBrowserVC.h"
#include "browser/WebPage.h"
#include "browser/EngineSwitches.h"
#include "browser/PageBridge.h"
#include "browser/UploadRule.h"
#include "kit/AlertSheet.h"
#include "kit/StandardWindow.h"
#include "model/Observable.h"
#include "model/Response.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <stdexcept>

namespace veyla::desktop {

namespace {

BrowserService* sharedService = nullptr;
BrowserService::FileAnswerer fileAnswerer;

browser::CookieJar::Cookie mirrored(const QNetworkCookie& c)
{
    // Maps a Qt cookie into the jar's form. A leading dot in the domain marks a domain cookie;
    // without it the cookie is host-only. An empty path becomes "/", and session cookies leave
    // expires unset.
    browser::CookieJar::Cookie cookie;
    cookie.name = c.name().toStdString();
    cookie.value = c.value().toStdString();
    cookie.domain = c.domain().toStdString();
    cookie.hostOnly = !c.domain().startsWith(QLatin1Char('.'));
    cookie.path = c.path().isEmpty() ? "/" : c.path().toStdString();
    cookie.secure = c.isSecure();
    if (!c.isSessionCookie())
        cookie.expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(c.expirationDate().toMSecsSinceEpoch()));
    return cookie;
}

} // namespace

BrowserService::BrowserService(Services services)
    : services_(std::move(services)),
      policy_({[this]() -> const Response::ClosetEvent* {
                   // Looked up on each call, so the policy always follows the session's current
                   // event, or none.
                   return services_.session.hasEvent() ? &services_.session.event() : nullptr;
               },
               {services_.localPages / "browser", services_.localPages / "exam"}}),
      probe_(services_.network, policy_, &cookies_)
{
    // With no exam page given, it defaults to InAppExam.html in the local "exam" pages folder.
    if (services_.examPage.isEmpty())
        services_.examPage = QUrl::fromLocalFile(QString::fromStdString((services_.localPages / "exam" / "InAppExam.html").string()));
    // Off the record: nothing of the exam's browsing stays on the disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpUserAgent(QString::fromLatin1(browser::userAgent.data(), int(browser::userAgent.size())));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    auto* settings = profile_->settings();
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // The engine's response headers are out of reach for navigations; its cookie store is not.
    auto* store = profile_->cookieStore();
    // Both signals are connected before loadAllCookies, so cookies the store already holds also
    // reach the jar.
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) { cookies_.add(mirrored(c)); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
        cookies_.remove(c.name().toStdString(), c.domain().toStdString(), c.path().toStdString());
    });
    store->loadAllCookies();
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &BrowserService::handleDownload);
    // Watching the whole application catches input bound for every web view, in every window.
    qApp->installEventFilter(this);
    sharedService = this;
}

BrowserService::~BrowserService()
{
    // Pages go before their profile.
    if (window_)
        delete window_.data();
    // Windows still closing are kept only here; entries already destroyed read null and are
    // skipped.
    for (auto& closing : closing_)
        if (closing)
            delete closing.data();
    if (closeScreen_)
        delete closeScreen_.data();
    // Clears the registration only if it is still this object, so shared() then throws instead of
    // returning a destroyed object.
    if (sharedService == this)
        sharedService = nullptr;
}

bool BrowserService::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type == QEvent::MouseButtonRelease || type == QEvent::KeyPress) {
        // Walks up the parents because the event's target is usually an inner widget of the view.
        for (auto* w = qobject_cast<QWidget*>(watched); w; w = w->parentWidget())
            if (qobject_cast<QWebEngineView*>(w)) {
                lastPageInput_.start();
                break;
            }
    }
    return QObject::eventFilter(watched, event);
}

// True for under a second after the last click or key press in a page: input at t reads true at
// t+0.8 s and false at t+1.2 s.
bool BrowserService::recentPageInput() const { return lastPageInput_.isValid() && lastPageInput_.elapsed() < 1000; }

BrowserService& BrowserService::shared()
{
    if (!sharedService)
        throw std::logic_error("BrowserService::shared() before the composition root made it");
    return *sharedService;
}

bool BrowserService::hasShared() { return sharedService != nullptr; }

void BrowserService::prepareProcess(bool releaseBuild)
{
    // Qt requires this attribute before the application object exists, so this runs first in the
    // process.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (releaseBuild)
        browser::EngineSwitches::scrubEnvironment();
}

// Stored file-wide, so the replacement applies to every service's chooseFiles.
void BrowserService::setFileAnswerer(FileAnswerer answerer) { fileAnswerer = std::move(answerer); }

void BrowserService::log(std::string_view line) const
{
    // Lines are dropped when no log sink is set, and empty lines never reach it.
    if (services_.log && !line.empty())
        services_.log(line);
}

QUrl BrowserService::localPage(const QString& name) const
{
    return QUrl::fromLocalFile(QString::fromStdString((services_.localPages / "browser" / name.toStdString()).string()));
}

bool BrowserService::copyPasteBlocked() const { return services_.session.hasEvent() && services_.session.proctoringActive(); }

void BrowserService::openExam(const QUrl& start)
{
    // Only one exam window exists at a time; the old one goes through closeAll first.
    if (window_)
        closeAll();
    // Detection starts over, so the start and end pages of this exam are recognised afresh.
    detection_.reset();
    window_ = new BrowserWindow(*this);
    window_->setRemainingTime(remainingTime_, services_.session.eventType != 3);
    window_->openFirstTab(start);
    window_->enterFullScreen();
}

void BrowserService::setRemainingTime(const QString& text)
{
    // Kept even without a window, so openExam starts the next window with the latest text.
    remainingTime_ = text;
    if (window_)
        window_->setRemainingTime(text, services_.session.eventType != 3);
}

void BrowserService::followScreenRecording(Observable<bool>& isRecording)
{
    // The weak pointer expires with the service's token, so a queued call arriving after
    // destruction does nothing.
    std::weak_ptr<int> alive = observerToken_;
    isRecording.addObserver(observerToken_, [this, alive](const bool& recording) {
        // The flag may change on any thread; the tabs are the main thread's.
        QMetaObject::invokeMethod(this, [this, alive, recording] {
            if (!alive.expired())
                setScreenRecordedByOther(recording);
        }, Qt::QueuedConnection);
    });
}

bool BrowserService::recordingPageWanted() const
{
    return screenRecorded_ && services_.session.hasEvent() && !services_.session.event().canRecordScreen;
}

void BrowserService::setScreenRecordedByOther(bool recording)
{
    if (recording == screenRecorded_)
        return;
    // The state is stored before the checks below, so recordingPageWanted sees it even when no tab
    // is told.
    screenRecorded_ = recording;
    if (!services_.session.hasEvent() || services_.session.event().canRecordScreen || !window_)
        return;
    for (int i = 0; i < window_->tabCount(); ++i)
        if (BrowserVC* tab = window_->tab(i))
            tab->screenRecordingChanged(recording);
}

void BrowserService::tabOpened(BrowserVC* tab)
{
    // A tab that appears after the end closes at once.
    if (services_.examEnded && services_.examEnded() && window_ && !tab->isFirstTab())
        QMetaObject::invokeMethod(this, [this] { closeAll(); }, Qt::QueuedConnection);
}

void BrowserService::openURL(const QUrl& url)
{
    if (!window_)
        return;
    // A tab already showing exactly this address is brought forward instead of opening a
    // duplicate.
    for (int i = 0; i < window_->tabCount(); ++i) {
        BrowserVC* tab = window_->tab(i);
        if (tab && tab->url() && *tab->url() == url) {
            window_->focusTab(tab);
            return;
        }
    }
    window_->addTab(url);
}

void BrowserService::closeAll(std::function<void()> then)
{
    if (window_) {
        window_->closeForGood();
        // The window is parked in closing_ while it closes and deleted in the destructor; window_
        // is cleared so openExam builds a new one. `then` runs at once either way.
        closing_.push_back(window_);
        window_ = nullptr;
    }
    if (then)
        then();
}

QWidget* BrowserService::mainBrowserWindow() const { return window_.data(); }
BrowserWindow* BrowserService::window() const { return window_.data(); }
CloseBrowserVC* BrowserService::closeScreen() const { return closeScreen_.data(); }

void BrowserService::navigated(const QUrl& url)
{
    const auto step = detection_.navigated(url.toString(QUrl::FullyEncoded).toStdString(), services_.session.eventType);
    // Not from inside the engine's decision call.
    if (step == browser::ExamTabDetection::Step::startExam)
        QMetaObject::invokeMethod(this, [this] { if (onExamPageOpened) onExamPageOpened(); }, Qt::QueuedConnection);
    if (step == browser::ExamTabDetection::Step::endExam && onReviewPageOpened)
        QMetaObject::invokeMethod(this, [this] { if (onReviewPageOpened) onReviewPageOpened(); }, Qt::QueuedConnection);
}

void BrowserService::submitAddress(BrowserVC* tab, const QString& typed)
{
    QPointer<BrowserVC> target(tab);
    // A QPointer guards the tab, because the probe answers later and the tab may be closed by
    // then.
    probe_.submit(typed.toStdString(), [this, target](const browser::AddressProbe::Outcome& outcome) {
        using Kind = browser::AddressProbe::Outcome::Kind;
        if (!target || outcome.kind == Kind::nothing)
            return;
        const QString address = QString::fromStdString(outcome.address->absoluteString());
        if (outcome.kind == Kind::denied) {
            log(browser::permissionDeniedLine(outcome.address->absoluteString()));
            target->showDenied(address);
            return;
        }
        // The engine turns a navigation to what it cannot show into a download of its own, so
        // such an address is only handed to the download flow, once.
        if (outcome.kind == Kind::showAndDownload)
            startDownload(target, QUrl(address, QUrl::StrictMode));
        else
            target->loadAllowed(QUrl(address, QUrl::StrictMode));
    });
}

void BrowserService::startDownload(BrowserVC* tab, const QUrl& url)
{
    const auto address = Url::parse(url.toString(QUrl::FullyEncoded).toStdString());
    const QUrl page = tab ? tab->page()->url() : QUrl();
    // The tab's current page is the download's source; no tab gives no source.
    const std::optional<std::string> source =
        page.isEmpty() ? std::nullopt : std::optional(page.toString(QUrl::FullyEncoded).toStdString());
    // An address that does not parse is refused and logged just like one the policy forbids.
    if (!address || !policy_.allowsDownload(*address, source)) {
        log(browser::permissionDeniedLine(url.toString(QUrl::FullyEncoded).toStdString()));
        return;
    }
    if (tab)
        tab->page()->download(url);
}

void BrowserService::handleDownload(QWebEngineDownloadRequest* request)
{
    // The host's handler gets the first chance; anything it does not take is logged and cancelled,
    // so no download proceeds by default.
    if (downloadHandler && downloadHandler(request))
        return;
    log("Download refused: " + request->url().toString(QUrl::FullyEncoded).toStdString());
    request->cancel();
}

QStringList BrowserService::chooseFiles(BrowserVC* tab, bool multiple)
{
    Response& session = services_.session;
    const auto extensions = session.userFileExtensions();
    // No recorded user files means nothing may be uploaded, so no dialog opens; only the one event
    // type also gets an alert.
    if (session.userFiles.empty()) {
        if (session.eventType == 3)
            AlertSheet::alert(tab, QStringLiteral("You don't have any files that related to this exam to upload."), {},
                              QStringLiteral("No files"));
        return {};
    }
    QStringList patterns;
    // Example: extensions {"pdf", "jpg"} give the filter "Exam files (*.pdf *.jpg)".
    for (const auto& e : extensions)
        if (!e.empty())
            patterns << QStringLiteral("*.") + QString::fromStdString(e);
    const QString folder = services_.homeEventFolder ? QString::fromStdString(services_.homeEventFolder().string()) : QDir::homePath();

    std::optional<QStringList> chosen;
    if (fileAnswerer) {
        chosen = fileAnswerer(folder, patterns);
    } else {
        QFileDialog dialog(tab, QStringLiteral("Select"), folder);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("Exam files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedFiles();
    }
    if (!chosen || chosen->isEmpty())
        return {};
    QStringList accepted;
    for (const QString& file : *chosen) {
        // Every chosen file must pass the upload rule against the session's files. One refusal
        // rejects the whole choice, and the rule's own path is what is returned.
        auto ok = browser::UploadRule::accepted(file.toStdString(), session.userFiles);
        if (!ok) {
            log("Refused upload of " + file.toStdString());
            AlertSheet::alert(tab, QStringLiteral("You can upload only the files that related to this exam."), {},
                              QStringLiteral("Wrong file"));
            return {};
        }
        accepted << QString::fromStdString(ok->string());
    }
    return accepted;
}

void BrowserService::addPageHandler(const QString& name, std::function<void(const QJsonValue&)> handler)
{
    pageHandlers_[name] = std::move(handler);
}

void BrowserService::pageMessage(BrowserVC* tab, const QString& name, const QJsonValue& body)
{
    using Route = browser::PageBridge::Route;
    const auto route = browser::PageBridge::route(name.toStdString(), tab->showsExamPage());
    switch (route) {
    case Route::refused:
        log("Refused message " + name.toStdString() + " from " + tab->page()->url().toString(QUrl::FullyEncoded).toStdString());
        return;
    case Route::examMode:
        if (auto it = pageHandlers_.find(name); it != pageHandlers_.end() && it->second)
            it->second(body);
        else
            log("Unknown message name: " + name.toStdString());
        break;
    case Route::hover:
        break;
    case Route::unknown:
        log("Unknown message name: " + name.toStdString());
        break;
    }
    // The body is wrapped in a one-element array because QJsonDocument serializes only arrays and
    // objects, while the body may be a scalar. parse is told not to throw, so malformed text just
    // fails the array test.
    const auto json = nlohmann::json::parse(QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
    if (json.is_array() && !json.empty())
        if (auto hover = browser::PageBridge::hover(json[0]))
            tab->showHover(QString::fromStdString(hover->url), hover->over);
}

void BrowserService::runPageScript(const QString& script)
{
    if (!window_ || window_->tabCount() == 0)
        return;
    // Scripts go to the last exam-mode tab, or to the first tab when none is in exam mode.
    BrowserVC* exam = window_->tab(0);
    for (int i = 0; i < window_->tabCount(); ++i)
        if (window_->tab(i)->isExamModeTab())
            exam = window_->tab(i);
    exam->runPageScript(script);
}

void BrowserService::examModePageLoaded()
{
    if (onExamModePageLoaded)
        onExamModePageLoaded();
}

void BrowserService::showCloseScreen()
{
    closeAll();
    // Built once and deleted when closed, so the QPointer then reads null and the next call builds
    // a fresh screen.
    if (!closeScreen_) {
        closeScreen_ = new CloseBrowserVC();
        closeScreen_->setAttribute(Qt::WA_DeleteOnClose);
        closeScreen_->closeBrowsers = [this] { closeAll(); };
        closeScreen_->closeProgram = [this] {
            if (onCloseRequested)
                onCloseRequested();
        };
        // A summary set before the screen existed is handed over here.
        if (waitingSummary_)
            closeScreen_->setWaitingSummary(waitingSummary_);
        // In the middle of the screen, where the full-screen browser the student just left was.
        closeScreen_->adjustSize();
        closeScreen_->setGeometry(StandardWindow::centred(closeScreen_->size()));
    }
    closeScreen_->show();
    closeScreen_->raise();
    closeScreen_->activateWindow();
}

void BrowserService::sessionDidClose()
{
    if (closeScreen_)
        closeScreen_->sessionDidClose();
}

void BrowserService::setCloseButtonTitle(const QString& title)
{
    if (closeScreen_)
        closeScreen_->setButtonTitle(title);
}

void BrowserService::setWaitingSummary(std::function<QString()> summary)
{
    waitingSummary_ = std::move(summary);
    // Stored as well, so a close screen built later by showCloseScreen also receives it.
    if (closeScreen_)
        closeScreen_->setWaitingSummary(waitingSummary_);
}

} // namespace veyla::desktop
