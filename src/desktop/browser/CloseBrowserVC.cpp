/*
 * Shows the end-of-session window, which refuses to close until sessionDidClose marks the session
 * ended. While it waits, a summary callback, if one is set, is asked every second through timer_,
 * and its text shows under the message, hidden while it is empty. The button always runs
 * closeBrowsers; only after the end does it also close this window and run closeProgram.
 */
#include "browser/CloseBrowserVC.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace veyla::desktop {

CloseBrowserVC::CloseBrowserVC(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Veyla"));
    setAccessibleName(QStringLiteral("End of session"));
    setMinimumSize(520, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addStretch(1);
    label_ = new QLabel(QStringLiteral("Contacting the server to successfully end your session.\n"
                                       "This may take some time depending on your connection.\n"
                                       "Do NOT close the program"),
                        this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    QFont f = label_->font();
    f.setPointSize(14);
    label_->setFont(f);
    label_->setAccessibleName(QStringLiteral("Session state"));
    layout->addWidget(label_);
    waiting_ = new QLabel(this);
    waiting_->setTextFormat(Qt::PlainText);
    waiting_->setAlignment(Qt::AlignCenter);
    waiting_->setAccessibleName(QStringLiteral("Waiting to be sent"));
    waiting_->hide();
    layout->addWidget(waiting_);
    layout->addSpacing(26);
    button_ = new QPushButton(QStringLiteral("Ok"), this);
    button_->setAccessibleName(QStringLiteral("Close"));
    button_->setDefault(true);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(button_, &QPushButton::clicked, this, &CloseBrowserVC::pressed);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &CloseBrowserVC::refreshWaiting);
    // Only the session's end enables the window's close button. Kept above like the exam
    // window it follows, so that window never hides what is still being sent.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void CloseBrowserVC::sessionDidClose()
{
    isSessionEnded_ = true;
    label_->setText(QStringLiteral("Your session has been successfully closed with the server.\nYou can close the program!"));
    button_->setText(QStringLiteral("Close"));
    refreshWaiting();
    // Changing window flags hides a visible widget in Qt, so visibility is read first and the
    // window is shown again afterwards.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    if (shown)
        show();
}

void CloseBrowserVC::setButtonTitle(const QString& title) { button_->setText(title); }

void CloseBrowserVC::setWaitingSummary(std::function<QString()> summary)
{
    summary_ = std::move(summary);
    refreshWaiting();
    // An empty callback stops the timer; the call to refreshWaiting just before has already
    // cleared and hidden the text.
    if (summary_)
        timer_->start();
    else
        timer_->stop();
}

void CloseBrowserVC::refreshWaiting()
{
    // No callback, or a callback that returns an empty string, hides the label.
    const QString text = summary_ ? summary_() : QString();
    waiting_->setText(text);
    waiting_->setVisible(!text.isEmpty());
}

void CloseBrowserVC::pressed()
{
    // Runs before the check, so a press before the end closes the browser windows and leaves this
    // window open.
    if (closeBrowsers)
        closeBrowsers();
    if (!isSessionEnded_)
        return;
    // close succeeds here because closeEvent now accepts the event.
    close();
    if (closeProgram)
        closeProgram();
}

void CloseBrowserVC::closeEvent(QCloseEvent* event)
{
    if (!isSessionEnded_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace veyla::desktop
