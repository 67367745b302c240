/*
 * Builds the single browser window: a QTabWidget of BrowserVC tabs, with an "End" button and a
 * countdown label in the tab bar's top-left corner. openFirstTab creates the exam tab, which has
 * no close buttons and which closeTab refuses to remove; addTab inserts ordinary tabs after the
 * current one. Each tab's titleChanged sets its tab text, cut to 40 characters, and the window
 * title. Once enterFullScreen sets keepFullScreen_, changeEvent restores full screen whenever it
 * is lost, and closeEvent ignores every close until closeForGood sets needsToClose_, stops every
 * tab's loading and calls close.
 */
#include "browser/BrowserWindow.h"

#include "browser/BrowserService.h"
#include "browser/BrowserVC.h"
#include "kit/FlatButton.h"
#include "kit/WindowHints.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

const QColor theme(0xF2, 0x8C, 0x28); // the "Theme" colour: orange

} // namespace

BrowserWindow::BrowserWindow(BrowserService& service) : service_(service)
{
    // Once closeForGood lets a close through, the window and every tab in it are deleted.
    setAttribute(Qt::WA_DeleteOnClose);
    // Set before the window exists: changing it later makes a new native window.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowTitle(QStringLiteral("Website"));
    setAccessibleName(QStringLiteral("Exam browser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(false);
    tabs_->setAccessibleName(QStringLiteral("Tabs"));
    layout->addWidget(tabs_);

    // What the title bar carried: "End" and the remaining time, left of the tabs.
    auto* accessory = new QWidget(this);
    accessory->setFixedHeight(36);
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(4, 4, 0, 4);
    row->setSpacing(8);
    endButton_ = new FlatButton(QStringLiteral("End"), accessory);
    QFont bold = endButton_->font();
    bold.setBold(true);
    bold.setPointSize(18);
    endButton_->setFont(bold);
    endButton_->setFixedSize(90, 28);
    endButton_->setCornerRadius(8);
    endButton_->setBorderWidth(0);
    endButton_->setButtonColor(theme);
    endButton_->setActiveButtonColor(theme);
    endButton_->setTextColor(Qt::white);
    endButton_->setActiveTextColor(Qt::white);
    endButton_->setAccessibleName(QStringLiteral("End exam"));
    // The service's callback may be unset; the button then does nothing.
    connect(endButton_, &QAbstractButton::clicked, this, [this] {
        if (service_.onEndRequested)
            service_.onEndRequested();
    });
    remaining_ = new QLabel(accessory);
    remaining_->setTextFormat(Qt::PlainText);
    QFont small = remaining_->font();
    small.setBold(true);
    small.setPointSize(13);
    remaining_->setFont(small);
    // Room for End and the longest countdown text, which a narrower corner would cut.
    accessory->setFixedWidth(4 + 90 + 8 + QFontMetrics(small).horizontalAdvance(QStringLiteral("Remaining time: 000 minutes")) + 8);
    remaining_->setStyleSheet(QStringLiteral("color: #6e6e6e;"));
    remaining_->setAccessibleName(QStringLiteral("Remaining time"));
    row->addWidget(endButton_);
    row->addWidget(remaining_, 1);
    tabs_->setCornerWidget(accessory, Qt::TopLeftCorner);

    connect(tabs_, &QTabWidget::tabCloseRequested, this, &BrowserWindow::closeTab);
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { updateTitle(); });
}

BrowserVC* BrowserWindow::openFirstTab(const QUrl& start)
{
    // An empty start is passed as no address at all, not as an empty QUrl.
    auto* tab = new BrowserVC(service_, start.isEmpty() ? std::optional<QUrl>() : std::optional<QUrl>(start), true);
    const int index = tabs_->addTab(tab, tab->title());
    // The exam tab has no close button and refuses to close.
    tabs_->tabBar()->setTabButton(index, QTabBar::RightSide, nullptr);
    tabs_->tabBar()->setTabButton(index, QTabBar::LeftSide, nullptr);
    connect(tab, &BrowserVC::titleChanged, this, [this, tab](const QString& title) {
        // The index is looked up on each change, not captured, because addTab inserts tabs and
        // shifts the indices.
        tabs_->setTabText(tabs_->indexOf(tab), title.left(40));
        updateTitle();
    });
    // setUp comes after the connection, so any titleChanged it emits already reaches the tab text.
    tab->setUp();
    return tab;
}

BrowserVC* BrowserWindow::addTab(const QUrl& url)
{
    auto* tab = new BrowserVC(service_, url, false);
    // With tabs 0 to 2 and tab 1 current, the new tab lands at index 2 and the old tab 2 moves to
    // 3.
    const int index = tabs_->insertTab(tabs_->currentIndex() + 1, tab, tab->title());
    connect(tab, &BrowserVC::titleChanged, this, [this, tab](const QString& title) {
        tabs_->setTabText(tabs_->indexOf(tab), title.left(40));
        updateTitle();
    });
    tabs_->setCurrentIndex(index);
    tab->setUp();
    return tab;
}

BrowserVC* BrowserWindow::currentTab() const { return qobject_cast<BrowserVC*>(tabs_->currentWidget()); }
BrowserVC* BrowserWindow::tab(int index) const { return qobject_cast<BrowserVC*>(tabs_->widget(index)); }
int BrowserWindow::tabCount() const { return tabs_->count(); }

void BrowserWindow::focusTab(BrowserVC* tab)
{
    tabs_->setCurrentWidget(tab);
    raise();
    activateWindow();
}

void BrowserWindow::setRemainingTime(const QString& text, bool shown)
{
    remaining_->setText(text);
    remaining_->setVisible(shown);
}

void BrowserWindow::enterFullScreen()
{
    // Set first, so the state changes that showFullScreen causes are already watched by
    // changeEvent.
    keepFullScreen_ = true;
    // Before mapping: the window manager reads above and all desktops with the window, and
    // Qt's own state list (full screen, above) is not overwritten afterwards.
    if (!isVisible())
        WindowHints::keepAboveOnAllDesktops(this);
    showFullScreen();
    raise();
    activateWindow();
}

void BrowserWindow::closeForGood()
{
    needsToClose_ = true;
    // Cleared before close so that the state changes of closing are not answered by a return to
    // full screen.
    keepFullScreen_ = false;
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* t = tab(i))
            t->stopLoading();
    close();
}

void BrowserWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !keepFullScreen_)
        return;
    // A minimised window counts as having lost full screen, even if its state still says full
    // screen.
    if (!isFullScreen() || isMinimized()) {
        // The window manager (a key, a menu, wmctrl) took full screen away: give it back.
        QTimer::singleShot(0, this, [this] {
            if (keepFullScreen_ && (!isFullScreen() || isMinimized())) {
                showFullScreen();
                raise();
                activateWindow();
            }
        });
    }
}

void BrowserWindow::closeEvent(QCloseEvent* event)
{
    // Closes from the window manager or a key are all refused until closeForGood sets the flag.
    if (!needsToClose_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void BrowserWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape does nothing in a tab; Ctrl+W closes an ordinary tab only.
    if (event->key() == Qt::Key_Escape) {
        // Accepted so that no other handler acts on Escape.
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Close)) {
        // Goes through closeTab, so on the exam tab Ctrl+W does nothing.
        closeTab(tabs_->currentIndex());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BrowserWindow::closeTab(int index)
{
    auto* t = tab(index);
    // A null result for an index with no tab is ignored, as is the exam tab.
    if (!t || t->isFirstTab())
        return;
    tabs_->removeTab(index);
    t->stopLoading();
    // deleteLater, because this can run inside the tab widget's tabCloseRequested; the tab is
    // taken out of the widget and its loading is stopped first.
    t->deleteLater();
}

void BrowserWindow::updateTitle()
{
    auto* t = currentTab();
    // With no tab, or a tab with an empty title, the window is titled "Website".
    const QString title = t ? t->title() : QString();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Website") : title);
}

} // namespace veyla::desktop
