#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

namespace veyla::desktop {

class BrowserVC;

// A tab's page: every navigation and file request of the engine asks the tab.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, BrowserVC* tab);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    BrowserVC* tab_;
};

// A tab's view: its context menu has no download, save, inspect or view-source entries, and
// none at all while copy and paste are blocked.
class WebView : public QWebEngineView {
    Q_OBJECT
public:
    WebView(bool copyPasteBlocked, QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool copyPasteBlocked_;
};

// The object the page bridge talks to over QWebChannel.
class PageChannel : public QObject {
    Q_OBJECT
public:
    explicit PageChannel(BrowserVC* tab);
    Q_INVOKABLE void postMessage(const QString& name, const QJsonValue& body);

private:
    BrowserVC* tab_;
};

} // namespace veyla::desktop
