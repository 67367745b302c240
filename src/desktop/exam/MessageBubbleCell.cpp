/*
 * Lays out and paints one chat message as a row whose height depends on its width. rowHeight and
 * bubbleRect use the same measuring (textWidth and wrapped), so the height the list asks for
 * matches the bubble that resizeEvent places the labels in and paintEvent fills. The student's own
 * messages sit on the right beside a round picture; the instructor's sit on the left without one.
 * The picture helpers draw at twice the size.
 */
#include "exam/MessageBubbleCell.h"

#include "kit/Fonts.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>

namespace veyla::desktop {

namespace {

constexpr int maxBubble = 320;
constexpr int pictureSize = 32;

QFont textFont()
{
    return Fonts::system(13);
}

QFont timeFont()
{
    return Fonts::system(11);
}

int textWidth(int width)
{
    // The text may take 65% of the row, but the bubble is at most 320 wide, and 24 is kept for the
    // bubble's 12-pixel side paddings. A width of 400 gives min(260, 320) - 24 = 236; a width of
    // 600 gives 320 - 24 = 296.
    return static_cast<int>(std::min(0.65 * width, double(maxBubble))) - 24;
}

QRect wrapped(const QString& text, int width)
{
    // The width is at least 1 so that very narrow rows can still be measured. The unbounded height
    // lets the whole text wrap, and WrapAnywhere breaks words longer than a line.
    return QFontMetrics(textFont()).boundingRect(QRect(0, 0, std::max(width, 1), INT_MAX), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
}

int timeHeight()
{
    // The height of one line in the time font, measured on a sample time.
    return QFontMetrics(timeFont()).boundingRect(QRect(0, 0, 200, 30), 0, QStringLiteral("00:00")).height();
}

} // namespace

MessageBubbleCell::MessageBubbleCell(const Chat::Message& message, const QPixmap& studentPicture, QWidget* parent)
    : QWidget(parent), message_(message)
{
    const QString text = QString::fromStdString(message.message);
    labelTime = new QLabel(QString::fromStdString(message.date), this);
    labelTime->setTextFormat(Qt::PlainText);
    labelTime->setFont(timeFont());
    labelTime->setStyleSheet(QStringLiteral("color: rgb(128, 128, 128);"));
    labelText = new QLabel(text, this);
    labelText->setTextFormat(Qt::PlainText); // the instructor's text is shown as typed, never as markup
    labelText->setWordWrap(true);
    labelText->setFont(textFont());
    labelText->setStyleSheet(message.isMe ? QStringLiteral("color: black;") : QStringLiteral("color: white;"));
    labelText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The name holds the sender, the time and the text, so a screen reader reads the whole message
    // from the row.
    setAccessibleName((message.isMe ? QStringLiteral("You at ") : QStringLiteral("Instructor at ")) + labelTime->text() + QStringLiteral(": ") + text);
    if (message.isMe) {
        picture = new QLabel(this);
        // Without a student picture the placeholder is used; either one is cut to a circle.
        picture->setPixmap(roundPicture(studentPicture.isNull() ? placeholderPicture(pictureSize) : studentPicture, pictureSize));
        picture->setFixedSize(pictureSize, pictureSize);
        picture->setAccessibleName(QStringLiteral("Your picture"));
    }
    // The fixed vertical policy makes the height come from heightForWidth and sizeHint, not from
    // stretching.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int MessageBubbleCell::rowHeight(const Chat::Message& message, int width)
{
    const int t = wrapped(QString::fromStdString(message.message), textWidth(width)).height();
    // 31 is 6 above the time, 3 between the time and the bubble, 8 + 8 of padding inside the
    // bubble and 6 below it. Text 36 high with a time 14 high gives 81.
    return static_cast<int>(std::ceil(t)) + static_cast<int>(std::ceil(timeHeight())) + 31;
}

QSize MessageBubbleCell::sizeHint() const
{
    // Until the cell has a parent, a width of 500 is assumed.
    const int w = parentWidget() ? parentWidget()->width() : 500;
    return QSize(w, rowHeight(message_, w));
}

QRect MessageBubbleCell::bubbleRect() const
{
    const QRect text = wrapped(labelText->text(), textWidth(width()));
    // The bubble follows the wrapped text's actual width, so a short message gets a narrow bubble;
    // 24 adds back the side padding.
    const int bubbleWidth = text.width() + 24;
    const int top = 6 + timeHeight() + 3;
    const int bubbleHeight = height() - 6 - top;
    if (message_.isMe) {
        // On the right are a 10 margin, the 32 picture and a gap of 6, so a row 500 wide puts the
        // bubble's right edge at 452.
        const int right = width() - 10 - pictureSize - 6;
        return QRect(right - bubbleWidth, top, bubbleWidth, bubbleHeight);
    }
    return QRect(10, top, bubbleWidth, bubbleHeight);
}

void MessageBubbleCell::resizeEvent(QResizeEvent*)
{
    const QRect bubble = bubbleRect();
    // The text sits 12 in from the sides and 8 from the top and bottom, the same padding that
    // rowHeight and textWidth count.
    labelText->setGeometry(bubble.adjusted(12, 8, -12, -8));
    const int timeWidth = QFontMetrics(timeFont()).horizontalAdvance(labelTime->text()) + 2;
    // The time lines up with the bubble's right edge for the student and with its left edge for
    // the instructor.
    const int x = message_.isMe ? bubble.right() + 1 - timeWidth : bubble.left();
    labelTime->setGeometry(x, 6, timeWidth, timeHeight());
    // The picture sits at the bottom, 6 up, level with the bubble's lower edge.
    if (picture)
        picture->move(width() - 10 - pictureSize, height() - 6 - pictureSize);
}

void MessageBubbleCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(message_.isMe ? QColor::fromRgbF(0.835f, 0.918f, 0.96f) : QColor::fromRgbF(0.35f, 0.35f, 0.35f));
    p.drawRoundedRect(bubbleRect(), 12, 12);
}

QPixmap MessageBubbleCell::roundPicture(const QPixmap& source, int size)
{
    // The buffer is twice the size with a device pixel ratio of 2, so it lays out at size logical
    // pixels but stays sharp on dense screens.
    const qreal ratio = 2;
    QPixmap out(size * ratio, size * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    p.setClipPath(circle);
    // KeepAspectRatioByExpanding fills the square by cropping the longer side, and the circular
    // clip then cuts the picture round.
    p.drawPixmap(QRect(0, 0, size, size), source.scaled(size * ratio, size * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return out;
}

QPixmap MessageBubbleCell::placeholderPicture(int size)
{
    QPixmap out(size * 2, size * 2);
    out.fill(QColor(200, 200, 200));
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(140, 140, 140));
    const qreal s = size * 2;
    p.drawEllipse(QRectF(s * 0.32, s * 0.16, s * 0.36, s * 0.36));
    // The body ellipse reaches 1.18 of the height, so it is cut off at the bottom edge like
    // shoulders, below the head circle.
    p.drawEllipse(QRectF(s * 0.14, s * 0.58, s * 0.72, s * 0.6));
    return out;
}

} // namespace veyla::desktop
