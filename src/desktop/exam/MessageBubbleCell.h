#pragma once

#include <QPixmap>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "dashboard/Chat.h"
#endif

class QLabel;

namespace veyla::desktop {

// One line of the chat: its time over a bubble, grey on the left for the instructor, light
// blue on the right beside the student's round picture for the student.
class MessageBubbleCell : public QWidget {
    Q_OBJECT
public:
    MessageBubbleCell(const Chat::Message& message, const QPixmap& picture, QWidget* parent = nullptr);

    static int rowHeight(const Chat::Message& message, int width);
    static QPixmap roundPicture(const QPixmap& picture, int size);
    // "image-person": the picture shown until the student's own has arrived.
    static QPixmap placeholderPicture(int size);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return rowHeight(message_, width); }
    QSize sizeHint() const override;

    QLabel* labelTime = nullptr;
    QLabel* labelText = nullptr;
    QLabel* picture = nullptr; // the student's lines only

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QRect bubbleRect() const;

    Chat::Message message_;
};

} // namespace veyla::desktop
