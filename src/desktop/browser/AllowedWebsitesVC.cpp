/*
 * Shows the allowed websites of the current event as a scrolling column of flat link buttons in
 * one shared window. The window lives in a function-local static QPointer, which becomes null when
 * the window is destroyed. open either builds it or reloads and re-shows the existing one. reload
 * rebuilds the rows and buttons from the session in step, so row i and button i always match.
 * fitRows sets the visible button texts, and does so again on every resize. Pressing a row closes
 * the window and hands the row's link to the BrowserService.
 */
#include "browser/AllowedWebsitesVC.h"

#include "browser/BrowserService.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"

#include "browser/AllowedLinks.h"
#include "model/Response.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

QPointer<Window>& kept()
{
    static QPointer<Window> window;
    return window;
}

// The window's own size; StandardWindow insets what it is asked for by 50 on every side.
constexpr QSize windowSize(298, 349);

} // namespace

Window* AllowedWebsitesVC::window() { return kept(); }

Window* AllowedWebsitesVC::open(BrowserService& service)
{
    QPointer<Window>& window = kept();
    // A window built for a different BrowserService is destroyed, so its rows never call into a
    // service other than the one passed now.
    if (auto* content = window ? qobject_cast<AllowedWebsitesVC*>(window->content()) : nullptr; content && content->service_ != &service)
        delete window.data();
    if (!window) {
        // Asking for 398x449 leaves a 298x349 window after StandardWindow's 50-point inset on each
        // side.
        window = StandardWindow::open(new AllowedWebsitesVC(service), windowSize + QSize(100, 100));
        window->setWindowTitle(QStringLiteral("Allowed Websites"));
        // Closing therefore only hides the window; the static pointer keeps it, and the next open
        // takes the reload branch.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    } else {
        if (auto* content = qobject_cast<AllowedWebsitesVC*>(window->content()))
            content->reload();
        window->show();
    }
    window->raise();
    window->activateWindow();
    // Focusing the first row lets the arrow and Return keys work at once; with no rows rowButton
    // returns null and focus is left alone.
    if (auto* content = qobject_cast<AllowedWebsitesVC*>(window->content()))
        if (QPushButton* first = content->rowButton(0))
            first->setFocus();
    return window;
}

AllowedWebsitesVC::AllowedWebsitesVC(BrowserService& service, QWidget* parent) : QWidget(parent), service_(&service)
{
    setAccessibleName(QStringLiteral("Allowed websites"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("AllowedWebsitesVC, QScrollArea, #rows { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(QStringLiteral("Allowed websites list"));
    auto* rows = new QWidget(scroll);
    rows->setObjectName(QStringLiteral("rows"));
    list_ = new QVBoxLayout(rows);
    list_->setContentsMargins(12, 12, 12, 12);
    list_->setSpacing(4);
    scroll->setWidget(rows);
    layout->addWidget(scroll);
    reload();
}

void AllowedWebsitesVC::reload()
{
    // Empties the layout completely, including the previous stretch and the "No allowed websites"
    // label. A stretch item has no widget, and deleting null does nothing.
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    buttons_.clear();

    const Response* session = service_ ? &service_->session() : nullptr;
    if (session && session->hasEvent()) {
        const auto& event = session->event();
        // Each link's index and name form the row text, and its address is parsed strictly into
        // the row's QUrl.
        for (const auto& l : browser::allowedLinks(event.url, event.publicWebList, session->eventType == 3))
            rows_.push_back({QStringLiteral("link %1: %2").arg(l.index).arg(QString::fromStdString(l.name)),
                             QUrl(QString::fromStdString(l.link.absoluteString()), QUrl::StrictMode)});
    }
    for (int i = 0; i < int(rows_.size()); ++i) {
        auto* b = new QPushButton(this);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setAccessibleName(rows_[i].text);
        b->setToolTip(rows_[i].text);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; font-size: 13px; color: black; border: none; padding: 4px; }"
                                        "QPushButton:hover, QPushButton:focus { color: #0645ad; text-decoration: underline; }"));
        // Buttons are created without text; fitRows below gives them their shortened labels. The
        // index captured here is checked again in pressed.
        connect(b, &QPushButton::clicked, this, [this, i] { pressed(i); });
        list_->addWidget(b);
        buttons_.push_back(b);
    }
    if (rows_.empty()) {
        auto* none = new QLabel(QStringLiteral("No allowed websites"), this);
        none->setTextFormat(Qt::PlainText);
        list_->addWidget(none);
    }
    // The trailing stretch keeps the rows packed at the top when they do not fill the scroll area.
    list_->addStretch(1);
    fitRows();
}

void AllowedWebsitesVC::fitRows()
{
    // Long addresses lose their middle rather than widen the window; the whole text stays
    // the row's accessible name and tool tip.
    const int available = width() - 2 * 12 - 2 * 4 - 4;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        QPushButton* b = buttons_[i];
        if (!b)
            continue;
        // Polishing applies the style sheet's 13px font before fontMetrics measures the text.
        b->ensurePolished();
        // Before layout the width can be tiny or negative, so eliding never goes below 40.
        const QString shown = b->fontMetrics().elidedText(rows_[i].text, Qt::ElideMiddle, std::max(available, 40));
        // A button's text is plain, but "&" would mark a shortcut.
        b->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
}

void AllowedWebsitesVC::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitRows();
}

QPushButton* AllowedWebsitesVC::rowButton(int row) const
{
    return row >= 0 && row < int(buttons_.size()) ? buttons_[row].data() : nullptr;
}

void AllowedWebsitesVC::pressed(int row)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    // The link is copied out before the window closes, so the value used below does not depend on
    // what closing triggers.
    const QUrl link = rows_[row].link;
    if (Window* w = kept())
        w->close();
    if (service_)
        service_->openURL(link);
}

void AllowedWebsitesVC::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        // Up and Down walk the focus chain like Tab and Shift+Tab.
        focusNextPrevChild(key == Qt::Key_Down);
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        for (int i = 0; i < int(buttons_.size()); ++i)
            if (buttons_[i] && buttons_[i]->hasFocus()) {
                pressed(i);
                return;
            }
    }
    QWidget::keyPressEvent(event);
}

} // namespace veyla::desktop
