/*
 * One browser tab: a toolbar with navigation buttons, address field, downloads and the event's
 * tool buttons over a web view whose every navigation is judged by BrowserService's policy. The
 * constructor builds the widgets, puts the bridge channel and scripts in the right world and wires
 * the page's signals. setUp, run once, registers the tab with the service and loads the recording
 * page, the in-app exam page or the tab's address. navigationRequested turns each policy verdict
 * into a load, a 403 page, a new tab or a download. loadEnded resets the loading state and tells
 * the exam mode that its page loaded, and screenRecordingChanged swaps the tab to the recording
 * page and back.
 */
#include "browser/BrowserVC.h"

#include "browser/BrowserService.h"
#include "browser/BrowserWindow.h"
#include "browser/PageScripts.h"
#include "browser/ThemeIcon.h"
#include "browser/WebSearchField.h"
#include "browser/WebPage.h"
#include "kit/AlertSheet.h"

#include "browser/PageBridge.h"
#include "model/Response.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace veyla::desktop {

namespace {

using Kind = browser::NavigationPolicy::Kind;
using Verdict = browser::NavigationPolicy::Verdict;

// Maps Qt's navigation type onto the policy's Kind; NavigationTypeOther and any type the switch
// does not list end as Kind::other.
Kind kindOf(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return Kind::linkClicked;
    case QWebEnginePage::NavigationTypeTyped: return Kind::typed;
    case QWebEnginePage::NavigationTypeFormSubmitted: return Kind::formSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return Kind::backForward;
    case QWebEnginePage::NavigationTypeReload: return Kind::reload;
    case QWebEnginePage::NavigationTypeRedirect: return Kind::redirect;
    case QWebEnginePage::NavigationTypeOther: break;
    }
    return Kind::other;
}

// The policy and the log take addresses fully encoded, so spaces and non-ASCII characters arrive
// percent-encoded.
std::string text(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// Chromium's "the load was stopped" (our own refusals, downloads, a newer load); not a failure.
constexpr int errAborted = -3;
// Chromium's "blocked by client" code, kept quiet in loadStateChanged just like errAborted.
constexpr int errBlockedByClient = -20;

} // namespace

// Builds the toolbar first, then the page and view, so address_ and refreshButton_ exist before
// the page's signals are connected to them.
BrowserVC::BrowserVC(BrowserService& service, std::optional<QUrl> url, bool examTab, QWidget* parent)
    : QWidget(parent), service_(service), url_(std::move(url)), examTab_(examTab)
{
    // When the session's event type is 3, even an exam tab without an address is not an exam-mode
    // tab.
    const bool fromLink = service_.session().eventType == 3;
    // examModeTab_ decides the bridge's world, whether the hover script is installed, the disabled
    // navigation buttons and when the exam mode is told its page loaded.
    examModeTab_ = examTab_ && !url_ && !fromLink;
    title_ = url_ ? (url_->host().isEmpty() ? QStringLiteral("Webpage") : url_->host()) : QStringLiteral("Exam");
    setAccessibleName(QStringLiteral("Browser tab"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BrowserToolBar"));
    buildToolbar(bar);
    layout->addWidget(bar);

    page_ = new WebPage(service_.profile(), this);
    // The view is told at construction whether copy and paste are blocked.
    view_ = new WebView(service_.copyPasteBlocked(), this);
    view_->setPage(page_);
    view_->setAccessibleName(QStringLiteral("Web page"));
    layout->addWidget(view_, 1);

    // The in-app exam page calls the bridge from its own scripts, so its channel lives in the
    // page's world; every other page gets it only in a world of ours, out of the page's reach.
    channel_ = new QWebChannel(page_);
    channel_->registerObject(QStringLiteral("veylaBridge"), new PageChannel(this));
    const quint32 world = examModeTab_ ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
    page_->setWebChannel(channel_, world);
    // The scripts use the same world as the channel, so the qwebchannel library and the bridge
    // shim run where the transport is.
    installScripts(world);

    // The hover label is a child of the tab, not of the layout; showHover and resizeEvent place it
    // by hand at the bottom left.
    hover_ = new QLabel(this);
    hover_->setTextFormat(Qt::PlainText);
    hover_->setAccessibleName(QStringLiteral("Link address"));
    hover_->setStyleSheet(QStringLiteral("background: #f0f0f0; color: #202020; padding: 2px 6px; border-top-right-radius: 4px;"));
    hover_->setFixedHeight(22);
    hover_->hide();

    // The refresh button shows "X" while loading; loadEnded clears the text again.
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        if (refreshButton_)
            refreshButton_->setText(QStringLiteral("X"));
        address_->setLoading(true);
    });
    // address_ must already exist here: connecting a null receiver would fail.
    connect(page_, &QWebEnginePage::loadProgress, address_, &WebSearchField::setProgress);
    connect(page_, &QWebEnginePage::loadingChanged, this, &BrowserVC::loadStateChanged);
    connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        address_->showPage(url);
        // The host is only a fallback while no title is stored.
        if (title_.isEmpty())
            setTitle(url.host());
    });
    // The site's icon as the engine loaded it with the page: no request of ours to anyone else.
    connect(page_, &QWebEnginePage::iconChanged, this, [this](const QIcon& icon) { address_->setFavicon(page_->url().host(), icon); });
    connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        if (!title.isEmpty())
            setTitle(title);
    });
    // newWindow never places the request in a page, so the engine opens no window of its own.
    connect(page_, &QWebEnginePage::newWindowRequested, this, &BrowserVC::newWindow);
    // Every full-screen request is accepted, so the element fills the tab's view.
    connect(page_, &QWebEnginePage::fullScreenRequested, this, [](QWebEngineFullScreenRequest request) { request.accept(); });
    // The page gets no camera, microphone, screen or location of its own.
    connect(page_, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, QWebEnginePage::Feature feature) {
        // Every feature request is denied, whatever the origin.
        page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
    });
}

// Each button is recorded in buttons_ with its tag, so toolbarButton can find it later; the orange
// tool buttons are added only when the event allows them.
void BrowserVC::buildToolbar(QWidget* bar)
{
    useDefaultIconTheme();
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    // Makes a flat tool button with a standard icon whose name serves as both accessible name and
    // tooltip.
    auto tool = [&](Tag tag, QStyle::StandardPixmap icon, const QString& name, auto action) {
        auto* b = new QToolButton(bar);
        b->setIcon(style()->standardIcon(icon));
        b->setAccessibleName(name);
        b->setToolTip(name);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, action);
        row->addWidget(b);
        buttons_.append({tag, b});
        return b;
    };
    tool(back, QStyle::SP_ArrowBack, QStringLiteral("Back"), [this] { page_->triggerAction(QWebEnginePage::Back); });
    tool(forward, QStyle::SP_ArrowForward, QStringLiteral("Forward"), [this] { page_->triggerAction(QWebEnginePage::Forward); });
    // Text beside the icon, so the "X" set during a load is visible.
    refreshButton_ = tool(refresh, QStyle::SP_BrowserReload, QStringLiteral("Refresh"), [this] { page_->triggerAction(QWebEnginePage::Reload); });
    refreshButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    address_ = new WebSearchField(bar);
    if (url_)
        address_->showPage(*url_);
    // Enter hands the typed text to the service, which decides what loads; the field never loads
    // anything by itself.
    connect(address_, &QLineEdit::returnPressed, this, [this] { service_.submitAddress(this, address_->text()); });
    row->addWidget(address_, 1);

    auto* downloadsButton = new QToolButton(bar);
    downloadsButton->setIcon(themeIcon({QStringLiteral("folder-download"), QStringLiteral("emblem-downloads"),
                                        QStringLiteral("folder-download-symbolic")},
                                       QStyle::SP_ArrowDown));
    downloadsButton->setIconSize(QSize(24, 24));
    downloadsButton->setAccessibleName(QStringLiteral("Downloads"));
    downloadsButton->setToolTip(QStringLiteral("Downloads"));
    downloadsButton->setAutoRaise(true);
    // The button is passed as anchor so the list opens under it; when no handler is set, the click
    // does nothing.
    connect(downloadsButton, &QToolButton::clicked, this, [this, downloadsButton] {
        if (service_.toolbar.downloads)
            service_.toolbar.downloads(downloadsButton);
    });
    row->addWidget(downloadsButton);
    buttons_.append({downloads, downloadsButton});

    const Response& session = service_.session();
    const bool hasEvent = session.hasEvent();
    // Without an event, only Chat and Calculator appear. With an event, Allowed Websites needs a
    // non-empty list, Word, Excel and QR follow the event's flags, and Chat and Calculator always
    // appear.
    auto wanted = [&](Tag tag) {
        if (!hasEvent)
            return tag == chat || tag == calculator;
        const auto& e = session.event();
        switch (tag) {
        case allowedWebsites: return !e.allowedWebsite.empty();
        case word: return e.canUseWordFile;
        case excel: return e.canUseExcelFile;
        case qr: return e.mobile;
        default: return true;
        }
    };
    // The action is a member pointer into ToolbarActions, read at click time, so a handler set
    // after the toolbar is built still runs.
    auto styled = [&](Tag tag, const QString& title, const QString& name, std::function<void()> BrowserService::ToolbarActions::*action) {
        if (!wanted(tag))
            return;
        auto* b = new QPushButton(title, bar);
        b->setAccessibleName(name);
        QFont f = b->font();
        f.setPointSize(17);
        b->setFont(f);
        // Example: a title 40 px wide gives max(64, 100) = 100; 120 px gives 144; an empty title
        // gives 56.
        const int width = title.isEmpty() ? 56 : std::max(b->fontMetrics().horizontalAdvance(title) + 24, 100);
        b->setFixedSize(width, 48);
        b->setStyleSheet(QStringLiteral("QPushButton { background: #F28C28; color: white; border: none; border-radius: 16px; }"
                                        "QPushButton:focus { border: 2px solid #303030; }"));
        connect(b, &QPushButton::clicked, this, [this, action] {
            if (auto& f = service_.toolbar.*action)
                f();
        });
        row->addWidget(b);
        buttons_.append({tag, b});
    };
    using A = BrowserService::ToolbarActions;
    styled(chat, QStringLiteral("Chat"), QStringLiteral("Chat"), &A::chat);
    styled(allowedWebsites, QStringLiteral("Allowed Websites"), QStringLiteral("Allowed websites"), &A::allowedWebsites);
    styled(calculator, QStringLiteral("Calculator"), QStringLiteral("Calculator"), &A::calculator);
    styled(word, QStringLiteral("Word"), QStringLiteral("New word document"), &A::word);
    styled(excel, QStringLiteral("Excel"), QStringLiteral("New spreadsheet"), &A::excel);
    styled(qr, QStringLiteral("QR"), QStringLiteral("Companion phone code"), &A::qr);
}

// Returns the first button with the tag, or nullptr when that button was left out by the event's
// filter.
QWidget* BrowserVC::toolbarButton(int tag) const
{
    for (const auto& [t, w] : buttons_)
        if (t == tag)
            return w;
    return nullptr;
}

void BrowserVC::installScripts(quint32 world)
{
    // Each script runs only in the main frame, never in subframes.
    auto add = [&](const QString& name, const QString& source, QWebEngineScript::InjectionPoint point, quint32 inWorld) {
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(source);
        script.setInjectionPoint(point);
        script.setWorldId(inWorld);
        script.setRunsOnSubFrames(false);
        page_->scripts().insert(script);
    };
    add(QStringLiteral("qwebchannel"), PageScripts::webChannelLibrary(), QWebEngineScript::DocumentCreation, world);
    add(QStringLiteral("bridge"), PageScripts::bridgeShim(), QWebEngineScript::DocumentCreation, world);
    // The hover script runs in our own world, where the page cannot replace its functions;
    // the in-app exam page has no links to show and its world is the page's.
    QString pageScript = examModeTab_ ? QString() : PageScripts::hover();
    if (service_.copyPasteBlocked())
        pageScript += PageScripts::copyPaste();
    // No script named "page" is inserted when there is nothing to run.
    if (!pageScript.isEmpty())
        add(QStringLiteral("page"), pageScript, QWebEngineScript::DocumentReady, QWebEngineScript::ApplicationWorld);
}

void BrowserVC::setUp()
{
    // Idempotent: later calls return at once.
    if (setUp_)
        return;
    // Set before calling out, so a call back into setUp from tabOpened returns at once.
    setUp_ = true;
    service_.tabOpened(this);
    // While another program records the screen, the first load is the recording page;
    // screenRecordingChanged brings back the real page later.
    if (service_.recordingPageWanted()) {
        loadAllowed(service_.localPage(QStringLiteral("Rec.html")));
        return;
    }
    // A tab with no address that is not the exam-mode tab loads nothing.
    if (!url_) {
        if (examModeTab_) {
            // The exam-mode tab cannot go back, forward or reload from the toolbar.
            for (int tag : {back, forward, refresh})
                if (auto* b = toolbarButton(tag))
                    b->setEnabled(false);
            loadAllowed(service_.examPageUrl());
        }
        return;
    }
    loadAllowed(*url_);
}

// The stored title may be empty; listeners then get "Website".
void BrowserVC::setTitle(const QString& title)
{
    title_ = title;
    emit titleChanged(title_.isEmpty() ? QStringLiteral("Website") : title_);
}

// Direct loads are checked with decideLoad, not the navigation rule; a refusal is logged and shows
// the 403 page instead.
void BrowserVC::loadAllowed(const QUrl& url)
{
    const auto decision = service_.policy().decideLoad(text(url));
    if (decision.verdict == Verdict::allow) {
        page_->load(url);
        return;
    }
    service_.log(decision.log);
    showDenied(url.toString(QUrl::FullyEncoded));
}

void BrowserVC::showDenied(const QString& address)
{
    QUrl page = service_.localPage(QStringLiteral("403.html"));
    page.setQuery(QStringLiteral("url=") + QString::fromLatin1(QUrl::toPercentEncoding(address)));
    // Not from inside the engine's own decision call.
    QTimer::singleShot(0, this, [this, page] {
        page_->load(page);
        loadEnded();
    });
}

void BrowserVC::stopLoading() { page_->triggerAction(QWebEnginePage::Stop); }

// Returning true lets the engine go on; every refusal first resets the loading state through
// loadEnded.
bool BrowserVC::navigationRequested(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    // While another program records the screen the tab stays on the recording page.
    if (isMainFrame && service_.recordingPageWanted() && !isRecordingPage(url)) {
        loadEnded();
        return false;
    }
    // An empty current address, as on a tab's first load, is passed as nullopt.
    const QUrl current = page_->url();
    // Qt names a script's navigation a link click too; only one that follows the student's
    // own click or key in a page is taken for a click.
    Kind kind = kindOf(type);
    // Example: a link navigation with no click or key in a page during the last second is judged
    // as Kind::other.
    if (kind == Kind::linkClicked && !service_.recentPageInput())
        kind = Kind::other;
    browser::NavigationPolicy::Request request{text(url), kind, isMainFrame,
                                               current.isEmpty() ? std::nullopt : std::optional(text(current))};
    const auto decision = service_.policy().decide(request);
    if (!decision.log.empty())
        service_.log(decision.log);
    switch (decision.verdict) {
    case Verdict::allow:
        // Only main-frame loads are reported, so the service sees the attempt and review pages and
        // not their frames.
        if (isMainFrame)
            service_.navigated(url);
        return true;
    case Verdict::deny:
        // The 403 page is loaded on a later turn of the event loop, through showDenied.
        showDenied(url.toString(QUrl::FullyEncoded));
        return false;
    case Verdict::openInTab:
        // Queued on the service rather than the tab, so it still runs if this tab is deleted
        // first.
        QTimer::singleShot(0, &service_, [service = &service_, url] { service->openURL(url); });
        loadEnded();
        return false;
    case Verdict::download:
        // Queued on the tab: if the tab is deleted first, the download never starts.
        QTimer::singleShot(0, this, [this, url] { service_.startDownload(this, url); });
        loadEnded();
        return false;
    // A cancel refuses silently, with no page and no new tab.
    case Verdict::cancel:
        break;
    }
    loadEnded();
    return false;
}

// The log line keeps only the first 200 bytes of the address.
void BrowserVC::newWindow(QWebEngineNewWindowRequest& request)
{
    const QUrl url = request.requestedUrl();
    // Never a window of the page's own: web addresses become tabs of this window.
    if (service_.policy().opensTab(text(url)))
        QTimer::singleShot(0, &service_, [service = &service_, url] { service->openURL(url); });
    else
        service_.log("Refused a new window for " + text(url).substr(0, 200));
}

void BrowserVC::loadStateChanged(const QWebEngineLoadingInfo& info)
{
    // A load start is already shown by the loadStarted handler.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    loadEnded();
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    const int code = info.errorCode();
    // Aborted and blocked loads come from our own refusals, downloads or newer loads, so they stay
    // silent.
    if (code == errAborted || code == errBlockedByClient || info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain)
        return;
    // An HTTP status the server answered with comes with the server's own page.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return;
    service_.log("Loading Failed: " + text(info.url()) + ": " + info.errorString().toStdString());
    // The student sees the engine's error text; the alert's answer is ignored.
    AlertSheet::Request alert;
    alert.title = QStringLiteral("Loading Failed");
    alert.message = QStringLiteral("Loading Failed");
    alert.informativeText = QStringLiteral("Error: ") + info.errorString();
    AlertSheet::show(this, alert, [](const QString&) {});
}

void BrowserVC::loadEnded()
{
    // Resets the loading state that the loadStarted handler set.
    if (refreshButton_)
        refreshButton_->setText(QString());
    address_->setLoading(false);
    // Every load of our exam page is a fresh page that the exam mode starts (again).
    if (examTab_ && examModeTab_ && !showsRecordingPage() && showsExamPage())
        service_.examModePageLoaded();
}

bool BrowserVC::showsExamPage() const
{
    if (!examModeTab_)
        return false;
    // Query and fragment are ignored, so the exam page with ?a=1#b still counts as the exam page.
    const QUrl shown = page_->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return shown == service_.examPageUrl().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool BrowserVC::isRecordingPage(const QUrl& url) const
{
    // Only the given address is stripped, so this matches only while localPage("Rec.html") has no
    // query or fragment.
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) == service_.localPage(QStringLiteral("Rec.html"));
}

// The requested address counts too, so a recording page that is still loading is already treated
// as shown.
bool BrowserVC::showsRecordingPage() const { return isRecordingPage(page_->url()) || isRecordingPage(page_->requestedUrl()); }

void BrowserVC::screenRecordingChanged(bool recording)
{
    // Ignored before setUp, which checks the recording state itself.
    if (!setUp_)
        return;
    if (recording) {
        if (!showsRecordingPage())
            loadAllowed(service_.localPage(QStringLiteral("Rec.html")));
        return;
    }
    if (!showsRecordingPage())
        return;
    // Going back returns to the page that was shown before the recording page.
    if (page_->history()->canGoBack()) {
        page_->triggerAction(QWebEnginePage::Back);
        return;
    }
    // With no history, the tab's own start page is loaded again; a tab that has none only logs.
    page_->history()->clear();
    if (url_)
        loadAllowed(*url_);
    else if (examModeTab_)
        loadAllowed(service_.examPageUrl());
    else
        service_.log("Unable to find url from content view");
}

QStringList BrowserVC::chooseFiles(bool multiple) { return service_.chooseFiles(this, multiple); }

void BrowserVC::pageMessage(const QString& name, const QJsonValue& body) { service_.pageMessage(this, name, body); }

void BrowserVC::runPageScript(const QString& script)
{
    // Runs in the page's own world; a non-empty result string is the failure text that the guard
    // reports.
    const QString guarded = QString::fromStdString(browser::PageBridge::guarded(script.toStdString()));
    // The callback may come after the tab is gone, so it checks the QPointer first.
    QPointer<BrowserVC> self(this);
    page_->runJavaScript(guarded, QWebEngineScript::MainWorld, [self](const QVariant& result) {
        if (self && !result.toString().isEmpty())
            self->service_.log("Exam page script failed: " + result.toString().toStdString());
    });
}

void BrowserVC::showHover(const QString& url, bool over)
{
    // Leaving a link hides the label and forgets it, so the same address shows again on the next
    // hover.
    if (!over) {
        lastHover_.clear();
        hover_->clear();
        hover_->hide();
        return;
    }
    // The same address as before is skipped, which avoids laying out the label again.
    if (url == lastHover_)
        return;
    lastHover_ = url;
    hover_->setText(url);
    // Width is capped to the tab; the label sits on the bottom edge at the left.
    hover_->setMaximumWidth(width());
    hover_->adjustSize();
    hover_->move(0, height() - hover_->height());
    hover_->show();
    hover_->raise();
}

void BrowserVC::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps a visible hover label on the bottom edge after a resize.
    if (hover_->isVisible())
        hover_->move(0, height() - hover_->height());
}

void BrowserVC::keyPressEvent(QKeyEvent* event)
{
    // Escape is accepted here, so it never reaches the parent widgets.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace veyla::desktop
