#pragma once

// The one part of the download flow that needs Qt WebEngine: include it where the browser's
// downloadHandler is set (that target links Qt6::WebEngineCore).
#include "downloads/DownloadHandler.h"

#include <QApplication>
#include <QtWebEngineCore/QWebEngineDownloadRequest>

namespace veyla::desktop {

inline bool DownloadHandler::handle(QWebEngineDownloadRequest* request)
{
    if (!request)
        return false;
    const QUrl url = request->url();
    const QString name = request->suggestedFileName();
    const QString mimeType = request->mimeType();
    request->cancel();
    download(url, name, mimeType, QApplication::activeWindow());
    return true;
}

} // namespace veyla::desktop
