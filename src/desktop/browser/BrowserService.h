#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "browser/AddressProbe.h"
#include "browser/CookieJar.h"
#include "browser/ExamTabDetection.h"
#include "browser/NavigationPolicy.h"
#endif

#include <QElapsedTimer>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWidget;

namespace veyla {
class Network;
class Response;
template <typename Value>
class Observable;
}

namespace veyla::desktop {

class BrowserVC;
class BrowserWindow;
class CloseBrowserVC;

// The restricted exam browser: one full-screen window of tabs kept above the others, the web
// views' policy, the page bridge of the in-app exam page and the close screen. One instance
// per process, made by the composition root; shared() reaches it.
class BrowserService final : public QObject {
    Q_OBJECT
public:
    struct Services {
        Response& session;
        Network& network;
        std::function<void(std::string_view)> log;     // the daily log
        std::filesystem::path localPages;              // the client's resources: browser/403.html, browser/Rec.html, exam/
        QUrl examPage;                                 // the in-app exam page; default: localPages/exam/InAppExam.html
        std::function<bool()> examEnded;               // the exam has ended: new tabs close at once
        std::function<std::filesystem::path()> homeEventFolder; // where the file chooser starts
    };

    explicit BrowserService(Services services);
    ~BrowserService() override;

    static BrowserService& shared();
    static bool hasShared();
    // Before the QApplication: a release build drops the engine's remote-debugging switches.
    static void prepareProcess(bool releaseBuild);

    // Opens the browser in full screen on the exam's start address, or on the in-app exam
    // page when `start` is empty.
    void openExam(const QUrl& start);
    void setRemainingTime(const QString& text);
    // The title bar's "End" (the dashboard's end-of-exam confirmation).
    std::function<void()> onEndRequested;
    // A quiz session's attempt page opened (once per session): start the monitoring.
    std::function<void()> onExamPageOpened;
    // A quiz session's review page opened (once): end the exam without a message.
    std::function<void()> onReviewPageOpened;
    // The in-app exam page finished loading (again): the exam mode starts it.
    std::function<void()> onExamModePageLoaded;

    // Closes every browser window and shows the end-of-session window.
    void showCloseScreen();
    // The session is closed on the server: the student may close the program.
    void sessionDidClose();
    void setCloseButtonTitle(const QString& title);
    // The close screen's button once the session is closed (the client quits).
    std::function<void()> onCloseRequested;
    // The close screen shows what still waits to be sent (count and size), asked every second.
    void setWaitingSummary(std::function<QString()> summary);

    // A download the engine starts: when set and it answers true, the request is left to it;
    // otherwise it is cancelled (the engine never downloads by itself).
    std::function<bool(QWebEngineDownloadRequest*)> downloadHandler;
    // Script messages of the in-app exam page (studentAnswers, startRecording, stopRecording,
    // fileUpload), accepted only from that page in the exam tab.
    void addPageHandler(const QString& name, std::function<void(const QJsonValue&)> handler);
    // Runs a call in the in-app exam page inside try/catch; a failure is logged with its text.
    void runPageScript(const QString& script);

    // Toolbar buttons that open other windows; a button without action does nothing.
    struct ToolbarActions {
        std::function<void()> chat, allowedWebsites, calculator, word, excel, qr;
        std::function<void(QWidget* anchor)> downloads; // the downloads list under its button
    } toolbar;

    // The flag that another program records the screen. For events that forbid screen
    // recording every tab then shows the recording page, and goes back once it clears.
    void followScreenRecording(Observable<bool>& isRecording);
    void setScreenRecordedByOther(bool recording);
    bool recordingPageWanted() const;

    // A link that must open in a tab: the tab already showing it comes to the front,
    // otherwise a new tab of the browser window loads it.
    void openURL(const QUrl& url);
    void closeAll(std::function<void()> then = {});
    // The browser window (for the screen service), null when closed.
    QWidget* mainBrowserWindow() const;
    BrowserWindow* window() const;
    CloseBrowserVC* closeScreen() const;
    browser::CookieJar& cookies() { return cookies_; }
    QWebEngineProfile* profile() const { return profile_; }

    // File chooser seam for tests: answers at once with the files (nothing = cancelled).
    using FileAnswerer = std::function<std::optional<QStringList>(const QString& folder, const QStringList& extensions)>;
    static void setFileAnswerer(FileAnswerer answerer);

    // ---- for the tabs ----
    const browser::NavigationPolicy& policy() const { return policy_; }
    Response& session() { return services_.session; }
    void log(std::string_view line) const;
    QUrl examPageUrl() const { return services_.examPage; }
    QUrl localPage(const QString& name) const;
    bool copyPasteBlocked() const;
    // An allowed main-frame navigation: the quiz's attempt and review pages.
    void navigated(const QUrl& url);
    void submitAddress(BrowserVC* tab, const QString& typed);
    QStringList chooseFiles(BrowserVC* tab, bool multiple);
    void pageMessage(BrowserVC* tab, const QString& name, const QJsonValue& body);
    void startDownload(BrowserVC* tab, const QUrl& url);
    void examModePageLoaded();
    void tabOpened(BrowserVC* tab);
    // The student clicked or pressed a key in a web page within the last second.
    bool recentPageInput() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleDownload(QWebEngineDownloadRequest* request);

    Services services_;
    browser::CookieJar cookies_;
    browser::NavigationPolicy policy_;
    browser::AddressProbe probe_;
    browser::ExamTabDetection detection_;
    QWebEngineProfile* profile_ = nullptr;
    QPointer<BrowserWindow> window_;
    std::vector<QPointer<BrowserWindow>> closing_; // closed, waiting for their deferred deletion
    QPointer<CloseBrowserVC> closeScreen_;
    std::function<QString()> waitingSummary_;
    std::map<QString, std::function<void(const QJsonValue&)>> pageHandlers_;
    QString remainingTime_;
    bool screenRecorded_ = false;
    std::shared_ptr<int> observerToken_ = std::make_shared<int>(0);
    QElapsedTimer lastPageInput_;
};

} // namespace veyla::desktop
