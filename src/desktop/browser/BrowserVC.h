#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QWebChannel;
class QWebEngineNewWindowRequest;
class QWebEngineLoadingInfo;

namespace veyla::desktop {

class BrowserService;
class PageChannel;
class WebPage;
class WebSearchField;
class WebView;

// One tab: its toolbar (buttons by the event's permissions and the address field), its web
// view under the navigation policy, the hovered-link strip, and the page bridge.
class BrowserVC : public QWidget {
    Q_OBJECT
public:
    // Toolbar tags, as the buttons were known.
    enum Tag { back = 1, forward = 2, chat = 5, allowedWebsites = 6, calculator = 7, refresh = 8, word = 9, excel = 10, qr = 11,
               downloads = 12 };

    BrowserVC(BrowserService& service, std::optional<QUrl> url, bool examTab, QWidget* parent = nullptr);

    // Buttons, view and first load; once.
    void setUp();
    bool isFirstTab() const { return examTab_; }
    bool isExamModeTab() const { return examModeTab_; }
    QString title() const { return title_; }
    const std::optional<QUrl>& url() const { return url_; }

    // The allow rule with no page as source; a denied address gets the 403 page.
    void loadAllowed(const QUrl& url);
    void showDenied(const QString& address);
    void stopLoading();
    // Runs a script in the in-app exam page's world; failures come back as "Error: ..." text.
    void runPageScript(const QString& script);
    void showHover(const QString& url, bool over);
    // Another program records the screen (events that forbid it): the recording page is shown
    // instead of the tab's page and nothing else loads until the recording stops.
    void screenRecordingChanged(bool recording);
    bool showsRecordingPage() const;

    WebView* webView() const { return view_; }
    WebPage* page() const { return page_; }
    WebSearchField* addressField() const { return address_; }
    QLabel* hoverStrip() const { return hover_; }
    QWidget* toolbarButton(int tag) const;

    // From the page.
    bool navigationRequested(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
    QStringList chooseFiles(bool multiple);
    void pageMessage(const QString& name, const QJsonValue& body);
    // The page shows the client's own exam page in the exam tab.
    bool showsExamPage() const;

signals:
    void titleChanged(const QString& title);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildToolbar(QWidget* bar);
    void installScripts(quint32 world);
    void setTitle(const QString& title);
    void loadStateChanged(const QWebEngineLoadingInfo& info);
    void newWindow(QWebEngineNewWindowRequest& request);
    void loadEnded();
    bool isRecordingPage(const QUrl& url) const;

    BrowserService& service_;
    std::optional<QUrl> url_;
    bool examTab_;
    bool examModeTab_ = false;
    bool setUp_ = false;
    QString title_;
    QString lastHover_;
    WebPage* page_ = nullptr;
    WebView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    WebSearchField* address_ = nullptr;
    QLabel* hover_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QList<QPair<int, QWidget*>> buttons_;
};

} // namespace veyla::desktop
