#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QTabWidget;

namespace veyla::desktop {

class BrowserService;
class BrowserVC;
class FlatButton;

// The one browser window: a tab bar whose first tab (the exam tab) cannot be closed, the
// "End" button with the remaining time at its left, full screen that comes back when the
// window manager takes it away, kept above the other windows on every desktop.
class BrowserWindow : public QWidget {
    Q_OBJECT
public:
    explicit BrowserWindow(BrowserService& service);

    // The exam tab: the start address, or the in-app exam page when `start` is empty.
    BrowserVC* openFirstTab(const QUrl& start);
    BrowserVC* addTab(const QUrl& url);
    BrowserVC* currentTab() const;
    BrowserVC* tab(int index) const;
    int tabCount() const;
    void focusTab(BrowserVC* tab);
    QTabWidget* tabs() const { return tabs_; }

    void setRemainingTime(const QString& text, bool shown);
    // Full screen from now on; a request to leave it is undone.
    void enterFullScreen();
    // Only "close all" closes the window (the exam tab goes with it).
    void closeForGood();
    bool keepsFullScreen() const { return keepFullScreen_; }
    FlatButton* endButton() const { return endButton_; }
    QLabel* remainingTimeLabel() const { return remaining_; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void closeTab(int index);
    void updateTitle();

    BrowserService& service_;
    QTabWidget* tabs_ = nullptr;
    FlatButton* endButton_ = nullptr;
    QLabel* remaining_ = nullptr;
    bool keepFullScreen_ = false;
    bool needsToClose_ = false;
};

} // namespace veyla::desktop
