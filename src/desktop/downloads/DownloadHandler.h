#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace veyla {
class DownloadManager;
}

class QWebEngineDownloadRequest;

namespace veyla::desktop {

// Where the restricted browser's downloads go. The engine never saves a file itself: its
// request is cancelled and the address, suggested name and type are handed to the core's
// download manager, after "Found existing Downloads" (for an address already listed) and
// the save panel.
//
// Wiring: BrowserService::shared().downloadHandler = [&h](QWebEngineDownloadRequest* r) { return h.handle(r); };
// with "downloads/EngineDownloadRequest.h" included where that line is (it needs Qt WebEngine).
class DownloadHandler {
public:
    explicit DownloadHandler(DownloadManager& manager) : manager_(manager) {}

    // Cancels the engine's download and runs the flow on the active window. Always true.
    inline bool handle(QWebEngineDownloadRequest* request);

    // The flow for one address. `window` anchors the sheets (may be null).
    void download(const QUrl& url, const QString& suggestedName, const QString& mimeType, QWidget* window);

    // The name the save panel starts with: the engine's suggestion, else the address's last
    // path component, else "Untitled"; always one plain file name.
    static QString presetName(const QUrl& url, const QString& suggestedName);

private:
    void choosePlace(const QUrl& url, const QString& name, const QString& mimeType, QWidget* window);

    DownloadManager& manager_;
};

} // namespace veyla::desktop
