/*
 * Implements the row. It forwards enter and leave to its optional delegate with its row number,
 * switches the cursor between a pointing hand and an arrow, and paints its selection colour only
 * while selected.
 */
#include "kit/TableRowView.h"

#include <QPainter>

namespace veyla::desktop {

TableRowView::TableRowView(int row, Style style, const QColor& selectionColor, QWidget* parent)
    : QWidget(parent), color(selectionColor), row_(row), style_(style)
{
    // Only web-link rows follow the mouse; plain rows keep the widget's default tracking.
    setAttribute(Qt::WA_Hover, style == Style::webLink);
}

void TableRowView::setSelected(bool selected)
{
    selected_ = selected;
    update();
}

void TableRowView::enterEvent(QEnterEvent* e)
{
    if (delegate)
        delegate->mouseEntered(row_);
    setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(e);
}

void TableRowView::leaveEvent(QEvent* e)
{
    if (delegate)
        delegate->mouseExited(row_);
    setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(e);
}

void TableRowView::paintEvent(QPaintEvent*)
{
    // An unselected row paints nothing, leaving the parent's background visible.
    if (!selected_)
        return;
    QPainter p(this);
    p.fillRect(rect(), color);
}

} // namespace veyla::desktop
