/*
 * Takes one download address from the browser through to the core download manager. Only addresses
 * that parse as http or https go on. The user is warned when the manager already lists the
 * address, then the save panel asks where the file goes, and only a chosen path starts the
 * transfer. Sheets and the panel answer through callbacks, so each step runs later from the one
 * before it.
 */
#include "downloads/DownloadHandler.h"

#include "downloads/SaveDialog.h"
#include "kit/AlertSheet.h"

#include "downloads/DownloadManager.h"
#include "storage/SafePathComponent.h"

#include <QFileInfo>

namespace veyla::desktop {

// Example: a suggestion of "  ../report.pdf " is trimmed, reduced by QFileInfo to "report.pdf" and
// passed through safePathComponent. With no suggestion, the address path "/files/a.zip" gives
// "a.zip".
QString DownloadHandler::presetName(const QUrl& url, const QString& suggestedName)
{
    QString name = suggestedName.trimmed();
    if (name.isEmpty())
        name = url.fileName();
    if (name.isEmpty())
        return QStringLiteral("Untitled");
    // A name from a page or a header is one file name, never a path.
    return QString::fromStdString(safePathComponent(QFileInfo(name).fileName().toStdString()));
}

void DownloadHandler::download(const QUrl& url, const QString& suggestedName, const QString& mimeType, QWidget* window)
{
    // The address is parsed again by the core's Url type, and any other scheme (or a failed parse)
    // only shows an alert.
    const auto request = Url::parse(url.toString(QUrl::FullyEncoded).toStdString());
    if (!request || (request->scheme() != "http" && request->scheme() != "https")) {
        AlertSheet::alert(window, QStringLiteral("This file cannot be downloaded: ") + url.toDisplayString());
        return;
    }
    const QString name = presetName(url, suggestedName);
    // With no earlier download of this address, the save panel opens directly without the warning.
    const DownloadManager::Downloder* existing = manager_.existing(*request);
    if (!existing) {
        choosePlace(url, name, mimeType, window);
        return;
    }
    AlertSheet::Request alert;
    alert.message = QStringLiteral("Found existing Downloads");
    alert.informativeText = QStringLiteral("You have an existing download for this file `") +
                            QString::fromStdString(existing->save.filename().string()) +
                            QStringLiteral("`. Are you sure to download the file?");
    alert.buttons = {QStringLiteral("Download"), QStringLiteral("Cancel")};
    alert.warning = true;
    // The sheet answers later, when the window may be gone. The guard then becomes null and the
    // save panel opens unanchored.
    QPointer<QWidget> guarded(window);
    AlertSheet::show(window, alert, [this, url, name, mimeType, guarded](const QString& button) {
        if (button == QStringLiteral("Download"))
            choosePlace(url, name, mimeType, guarded);
    });
}

void DownloadHandler::choosePlace(const QUrl& url, const QString& name, const QString& mimeType, QWidget* window)
{
    // An empty result means the panel was dismissed. The address is parsed again because only the
    // QUrl is captured, and if parsing fails nothing starts.
    SaveDialog::ask(window, name, [this, url, mimeType](const std::optional<QString>& file) {
        if (!file)
            return;
        const auto request = Url::parse(url.toString(QUrl::FullyEncoded).toStdString());
        if (request)
            manager_.start(*request, file->toStdString(), mimeType.toStdString());
    });
}

} // namespace veyla::desktop
