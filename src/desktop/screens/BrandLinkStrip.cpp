/*
 * Draws a fixed-height strip with one label centred in it. The label reads as plain text until the
 * mouse is over it or Tab reaches it, and then it takes the theme colour and an underline. A left
 * click, Return, Enter or Space on the label opens the maker's site with the desktop's default
 * handler. Hover and keyboard focus are two flags in the label, and each change to either goes
 * through restyle.
 */
#include "screens/BrandLinkStrip.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>

namespace veyla::desktop {

namespace {

// The named colours "TextColor" and "Theme".
const char* const textColour = "#3C3C3C";
const char* const themeColour = "#F28C28";

} // namespace

QUrl BrandLinkStrip::makerSite()
{
    return QUrl(QStringLiteral("https://veyla.app/"));
}

BrandLinkStrip::HoverLabel::HoverLabel(QWidget* parent) : QLabel(QStringLiteral("Veyla"), parent)
{
    setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Veyla web site"));
    setAccessibleDescription(makerSite().toString());
    restyle();
}

void BrandLinkStrip::HoverLabel::setHovered(bool hovered)
{
    hovered_ = hovered;
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    restyle();
}

void BrandLinkStrip::HoverLabel::restyle()
{
    // The label looks like a link while either flag holds, so losing focus while the mouse is
    // still over it keeps the underline.
    const bool link = hovered_ || keyboardFocus_;
    setStyleSheet(QStringLiteral("color: %1; text-decoration: %2;")
                      .arg(QLatin1String(link ? themeColour : textColour), QLatin1String(link ? "underline" : "none")));
    // This keeps the label fitted to its text after a style change. Only the strip's own resize
    // moves it back to the centre.
    adjustSize();
}

void BrandLinkStrip::HoverLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    setHovered(true);
}

void BrandLinkStrip::HoverLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    setHovered(false);
}

void BrandLinkStrip::HoverLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    // Reached with Tab it looks like a link; the focus a window gives on opening does not.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    restyle();
}

void BrandLinkStrip::HoverLabel::focusOutEvent(QFocusEvent* event)
{
    QLabel::focusOutEvent(event);
    keyboardFocus_ = false;
    restyle();
}

void BrandLinkStrip::HoverLabel::mousePressEvent(QMouseEvent* event)
{
    // Presses with any other button are accepted too, so they never reach the strip underneath.
    if (event->button() == Qt::LeftButton)
        QDesktopServices::openUrl(makerSite());
    event->accept();
}

void BrandLinkStrip::HoverLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        QDesktopServices::openUrl(makerSite());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

BrandLinkStrip::BrandLinkStrip(QWidget* parent) : QWidget(parent), label_(new HoverLabel(this))
{
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Veyla brand strip"));
}

void BrandLinkStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Centred, 2 above the strip's middle.
    label_->adjustSize();
    // Example: a 1028 by 28 strip with a 40 by 16 label puts the label at x = (1028 − 40) / 2 =
    // 494 and y = (28 − 16) / 2 − 2 = 4.
    label_->move((width() - label_->width()) / 2, (height() - label_->height()) / 2 - 2);
}

} // namespace veyla::desktop
