#include "kit/View.h"

#include <QPainter>
#include <QProgressBar>

namespace veyla::desktop {

QColor Colors::background()
{
    return QColor(250, 250, 250);
}

QColor Colors::theme()
{
    return QColor(255, 149, 0);
}

QColor Colors::text()
{
    return QColor(40, 40, 40);
}

QProgressBar* makeBusyIndicator(QWidget* parent, int width)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 8);
    bar->setAccessibleName(QStringLiteral("Busy"));
    bar->hide();
    return bar;
}

View::View(QWidget* parent) : QWidget(parent) {}

void View::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Colors::background());
}

BorderView::BorderView(QWidget* parent) : QWidget(parent) {}

void BorderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), QColor(225, 225, 225));
}

} // namespace veyla::desktop
