/*
 * Lays out each screen as a padded body column over a fixed 28-high bottom strip. It tracks
 * whether the screen is shown, so the window title is set and appeared is emitted once per
 * showing.
 */
#include "screens/ExamWindow.h"

#include <QVBoxLayout>

namespace veyla::desktop {

ExamWindow::ExamWindow(QWidget* parent) : View(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    body_ = new QVBoxLayout();
    body_->setContentsMargins(16, 16, 16, 8);
    outer->addLayout(body_, 1);
    linkStrip_ = new QWidget(this);
    linkStrip_->setFixedHeight(28);
    linkStrip_->setAccessibleName(QStringLiteral("links"));
    outer->addWidget(linkStrip_);
}

void ExamWindow::showEvent(QShowEvent* e)
{
    View::showEvent(e);
    // Show events that arrive again without a hide in between do nothing more.
    if (state == State::appeared)
        return;
    state = State::appeared;
    if (window())
        window()->setWindowTitle(title);
    emit appeared();
}

void ExamWindow::hideEvent(QHideEvent* e)
{
    state = State::disappeard;
    View::hideEvent(e);
}

} // namespace veyla::desktop
