/*
 * Shows the removal message in a bold, centred label and polls reportComplete every 300 ms. When
 * the callback first answers true, check stops the timer, sets closable_ and emits becameClosable
 * once; windowCanClose then lets the window close.
 */
#include "exam/StudentRemovedMessageVC.h"

#include "kit/Fonts.h"
#include "kit/Label.h"

#include <QTimer>
#include <QVBoxLayout>

namespace veyla::desktop {

StudentRemovedMessageVC::StudentRemovedMessageVC(const QString& text, std::function<bool()> reportComplete, QWidget* parent)
    : ExamWindow(parent), message(text), reportComplete_(std::move(reportComplete)), timer_(new QTimer(this))
{
    title = QStringLiteral("Veyla");
    identifier = QStringLiteral("studentremoved");
    linkStrip()->hide();
    labelMessage = new Label(text, this);
    labelMessage->setFont(Fonts::application(Fonts::Weight::bold, 15));
    labelMessage->setAlignment(Qt::AlignCenter);
    labelMessage->setAccessibleName(QStringLiteral("Removal message"));
    labelMessage->setFocusPolicy(Qt::StrongFocus);
    body()->setContentsMargins(12, 8, 12, 8);
    body()->addWidget(labelMessage, 1);
    timer_->setInterval(300);
    connect(timer_, &QTimer::timeout, this, &StudentRemovedMessageVC::check);
    timer_->start();
}

void StudentRemovedMessageVC::check()
{
    // Without a callback the timer keeps running and the window stays unclosable.
    if (!reportComplete_ || !reportComplete_())
        return;
    timer_->stop();
    closable_ = true;
    emit becameClosable();
}

bool StudentRemovedMessageVC::windowCanClose(Window*)
{
    return closable_;
}

} // namespace veyla::desktop
