#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace veyla::desktop {

// The end-of-session window: wait while the last files are sent, then close.
class CloseBrowserVC : public QWidget {
    Q_OBJECT
public:
    explicit CloseBrowserVC(QWidget* parent = nullptr);

    // The session is closed on the server: the window may close.
    void sessionDidClose();
    bool isSessionEnded() const { return isSessionEnded_; }
    void setButtonTitle(const QString& title);
    // What still waits to be sent, shown under the text and asked again every second.
    void setWaitingSummary(std::function<QString()> summary);

    QLabel* label() const { return label_; }
    QLabel* waitingLabel() const { return waiting_; }
    QPushButton* button() const { return button_; }

    // The button: before the end only the browser windows close; after it, everything.
    std::function<void()> closeBrowsers;
    std::function<void()> closeProgram;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void pressed();
    void refreshWaiting();

    QLabel* label_ = nullptr;
    QLabel* waiting_ = nullptr;
    QPushButton* button_ = nullptr;
    QTimer* timer_ = nullptr;
    std::function<QString()> summary_;
    bool isSessionEnded_ = false;
};

} // namespace veyla::desktop
