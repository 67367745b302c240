/*
 * Declares a row widget that carries its row index and style, fills itself with a selection colour
 * while selected, and tells a delegate when the mouse enters or leaves it.
 */
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace veyla::desktop {

// A table row that reports the mouse entering and leaving it.
class TableRowView : public QWidget {
    Q_OBJECT
public:
    enum class Style { webLink, none };

    // Gets the row's own index on each report, so one delegate can serve many rows.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void mouseEntered(int row) = 0;
        virtual void mouseExited(int row) = 0;
    };

    TableRowView(int row, Style style, const QColor& selectionColor, QWidget* parent = nullptr);

    int row() const { return row_; }
    Style style() const { return style_; }
    // Read at each paint. Assigning it does not repaint, unlike setSelected, so a new colour shows
    // at the next repaint.
    QColor color;
    // Not owned by the row; while null nothing is reported, and a delegate that is set must
    // outlive the row or be cleared first.
    Delegate* delegate = nullptr;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    int row_;
    Style style_;
    bool selected_ = false;
};

} // namespace veyla::desktop
