/*
 * Thin subclasses that hand engine events to the tab that owns them. WebPage passes navigation
 * decisions and file choosers to BrowserVC, PageChannel passes bridge messages to it, and WebView
 * trims the context menu. WebPage and PageChannel take the tab as their QObject parent as well as
 * keeping a pointer to it.
 */
#include "browser/WebPage.h"

#include "browser/BrowserVC.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace veyla::desktop {

WebPage::WebPage(QWebEngineProfile* profile, BrowserVC* tab) : QWebEnginePage(profile, tab), tab_(tab) {}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // The tab's answer alone decides whether the navigation goes ahead.
    return tab_->navigationRequested(url, type, isMainFrame);
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&)
{
    // Only the multiple-file mode maps to true; the old files and accepted MIME types are not
    // passed on.
    return tab_->chooseFiles(mode == FileSelectOpenMultiple);
}

WebView::WebView(bool copyPasteBlocked, QWidget* parent) : QWebEngineView(parent), copyPasteBlocked_(copyPasteBlocked) {}

void WebView::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted even when no menu is shown.
    event->accept();
    if (copyPasteBlocked_)
        return;
    QMenu* menu = createStandardContextMenu();
    static const QWebEnginePage::WebAction removed[] = {
        QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::DownloadImageToDisk, QWebEnginePage::DownloadMediaToDisk,
        QWebEnginePage::InspectElement,     QWebEnginePage::ViewSource,          QWebEnginePage::SavePage,
        QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInThisWindow,
    };
    for (auto action : removed)
        menu->removeAction(page()->action(action));
    // Matching on the text also catches entries that have none of the actions above; it matches
    // English labels only.
    for (QAction* action : menu->actions())
        if (action->text().contains(QStringLiteral("download"), Qt::CaseInsensitive) ||
            action->text().contains(QStringLiteral("inspect"), Qt::CaseInsensitive) ||
            action->text().contains(QStringLiteral("source"), Qt::CaseInsensitive))
            menu->removeAction(action);
    // The menu deletes itself once closed, and popup does not block.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Page menu"));
    menu->popup(event->globalPos());
}

PageChannel::PageChannel(BrowserVC* tab) : QObject(tab), tab_(tab) {}

void PageChannel::postMessage(const QString& name, const QJsonValue& body)
{
    tab_->pageMessage(name, body);
}

} // namespace veyla::desktop
