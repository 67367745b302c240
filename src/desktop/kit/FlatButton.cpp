/*
 * Draws a button whose look follows an on/off state. Every change to the state, colours, glow or
 * images goes through stateChanged. It computes target colours and either sets them at once or
 * animates toward them from the colours on screen, using the one QVariantAnimation. paintEvent
 * only reads those shown colours. The mouse and key handlers flip the state; a momentary button
 * flips back before clicked is emitted, while a toggling one keeps the new state.
 */
#include "kit/FlatButton.h"

#include "kit/Fonts.h"
#include "kit/View.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace veyla::desktop {

namespace {

// Linear blend of each channel, alpha included: t 0 gives a, t 1 gives b, and black to white at
// 0.5 gives mid grey.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

} // namespace

FlatButton* FlatButton::themed(const QString& title, QSize size, qreal cornerRadius, QWidget* parent)
{
    auto* button = new FlatButton(title, parent);
    Colors c;
    c.button = c.activeButton = c.border = c.activeBorder = veyla::desktop::Colors::theme();
    c.text = c.activeText = Qt::white;
    button->setColors(c);
    button->setFont(Fonts::system(15, QFont::DemiBold));
    button->setCornerRadius(cornerRadius);
    button->setBorderWidth(0);
    button->setFixedSize(size);
    return button;
}

FlatButton::FlatButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(false);
    animation_ = new QVariantAnimation(this);
    // No colour has been shown yet, so each start equals its target and this first call sets the
    // colours directly without animating.
    stateChanged();
    if (animation_->state() == QAbstractAnimation::Running)
        animation_->stop();
}

void FlatButton::setOn(bool on)
{
    on_ = on;
    stateChanged();
}

void FlatButton::flip()
{
    on_ = !on_;
    stateChanged();
}

void FlatButton::stateChanged()
{
    animation_->stop();
    const double seconds = on_ ? onAnimationDuration : offAnimationDuration;
    const QColor toButton = on_ ? colors_.activeButton : colors_.button;
    const QColor toBorder = on_ ? colors_.activeBorder : colors_.border;
    const bool hasAlternate = !alternateImage_.isNull();
    // With an alternate image, the main icon fades out when on and the alternate takes the active
    // icon colour. Without one, the main icon just moves between icon and activeIcon.
    const QColor toIcon = hasAlternate ? (on_ ? QColor(Qt::transparent) : colors_.icon) : (on_ ? colors_.activeIcon : colors_.icon);
    const QColor toAlternate = on_ ? colors_.activeIcon : QColor(Qt::transparent);
    // The glow shows only while on and with both a positive radius and a positive opacity.
    const QColor toGlow = (glowRadius_ > 0 && glowOpacity_ > 0 && on_) ? colors_.activeIcon : QColor(Qt::transparent);
    shownText_ = on_ ? colors_.activeText : colors_.text; // the title changes at once
    // Animations start from what is on screen now, so a flip in mid-animation turns back smoothly
    // instead of jumping.
    const QColor fromButton = shownButton_.isValid() ? shownButton_ : toButton;
    const QColor fromBorder = shownBorder_.isValid() ? shownBorder_ : toBorder;
    const QColor fromIcon = shownIcon_.isValid() ? shownIcon_ : toIcon;
    const QColor fromAlternate = shownAlternateIcon_.isValid() ? shownAlternateIcon_ : toAlternate;
    const QColor fromGlow = shownGlow_.isValid() ? shownGlow_ : toGlow;
    const bool same = fromButton == toButton && fromBorder == toBorder && fromIcon == toIcon && fromAlternate == toAlternate &&
                      fromGlow == toGlow;
    // Drops the previous transition's handler, so two interpolations never write the shown colours
    // at once.
    QObject::disconnect(animation_, nullptr, this, nullptr);
    // A zero duration sets the target at once. With the defaults (on 0, off 0.1) a press snaps to
    // the on colours and the release fades back over 100 ms.
    if (same || seconds <= 0) {
        shownButton_ = toButton;
        shownBorder_ = toBorder;
        shownIcon_ = toIcon;
        shownAlternateIcon_ = toAlternate;
        shownGlow_ = toGlow;
        update();
        return;
    }
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(static_cast<int>(seconds * 1000));
    // The start and target colours are captured by value, so each handler keeps its own
    // transition.
    connect(animation_, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& v) {
        const qreal t = v.toReal();
        shownButton_ = mix(fromButton, toButton, t);
        shownBorder_ = mix(fromBorder, toBorder, t);
        shownIcon_ = mix(fromIcon, toIcon, t);
        shownAlternateIcon_ = mix(fromAlternate, toAlternate, t);
        shownGlow_ = mix(fromGlow, toGlow, t);
        update();
    });
    animation_->start();
}

void FlatButton::setColors(const Colors& colors)
{
    colors_ = colors;
    stateChanged();
}

#define VEYLA_COLOR_SETTER(Name, field) \
    void FlatButton::Name(const QColor& c) \
    { \
        colors_.field = c; \
        stateChanged(); \
    }
VEYLA_COLOR_SETTER(setBorderColor, border)
VEYLA_COLOR_SETTER(setActiveBorderColor, activeBorder)
VEYLA_COLOR_SETTER(setButtonColor, button)
VEYLA_COLOR_SETTER(setActiveButtonColor, activeButton)
VEYLA_COLOR_SETTER(setIconColor, icon)
VEYLA_COLOR_SETTER(setActiveIconColor, activeIcon)
VEYLA_COLOR_SETTER(setTextColor, text)
VEYLA_COLOR_SETTER(setActiveTextColor, activeText)
#undef VEYLA_COLOR_SETTER

void FlatButton::setGlowRadius(qreal r)
{
    glowRadius_ = r;
    stateChanged();
}

void FlatButton::setGlowOpacity(float o)
{
    glowOpacity_ = o;
    stateChanged();
}

// Corner radius and border width are not animated, so a repaint is enough.
void FlatButton::setCornerRadius(qreal r)
{
    cornerRadius_ = r;
    update();
}

void FlatButton::setBorderWidth(qreal w)
{
    borderWidth_ = w;
    update();
}

// sizeHint depends on the image's size, so layouts must ask again.
void FlatButton::setImage(const QPixmap& image)
{
    image_ = image;
    stateChanged();
    updateGeometry();
}

void FlatButton::setAlternateImage(const QPixmap& image)
{
    alternateImage_ = image;
    stateChanged();
}

// Text 60 wide, a 20-by-20 image and a font 16 high give a width of 60+32+20+6 = 118 and a height
// of max(32, 28) = 32.
QSize FlatButton::sizeHint() const
{
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text()) + 32;
    if (!image_.isNull())
        w += image_.width() + 6;
    return {w, qMax(fm.height() + 16, image_.height() + 8)};
}

void FlatButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    // The inset is half the border width because the stroke is centred on the path; this keeps the
    // whole border inside the widget.
    const QRectF box = QRectF(rect()).adjusted(borderWidth_ / 2, borderWidth_ / 2, -borderWidth_ / 2, -borderWidth_ / 2);
    // The radius is capped at half the shorter side: a box 30 high with radius 25 is drawn with
    // radius 15, a full round end.
    const qreal radius = qMin(cornerRadius_, qMin(box.width(), box.height()) / 2);
    if (shownGlow_.alpha() > 0 && glowRadius_ > 0) {
        QColor glow = shownGlow_;
        glow.setAlphaF(glow.alphaF() * glowOpacity_);
        // Rings are drawn every 2 pixels from the outermost inward, fading toward the edge. With a
        // radius of 10, the ring at i=10 has no alpha and the one at i=2 has 0.4 of the glow's
        // alpha.
        for (int i = static_cast<int>(glowRadius_); i > 0; i -= 2) {
            QColor ring = glow;
            ring.setAlphaF(glow.alphaF() * (1.0 - qreal(i) / glowRadius_) * 0.5);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), radius, radius);
        }
    }
    p.setBrush(shownButton_);
    p.setPen(borderWidth_ > 0 ? QPen(shownBorder_, borderWidth_) : Qt::NoPen);
    p.drawRoundedRect(box, radius, radius);

    // Icon and title together in the middle, the icon to the left of the title.
    const QFontMetrics fm(font());
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int iconWidth = image_.isNull() ? 0 : image_.width();
    const int gap = (iconWidth && textWidth) ? 6 : 0;
    // Centres the whole group of icon, gap and title across the width.
    int x = (width() - (iconWidth + gap + textWidth)) / 2;
    // Tints a mask: SourceIn keeps the mask's alpha shape and fills it with the colour; a fully
    // transparent colour skips the drawing.
    auto drawMask = [&p, this](const QPixmap& mask, const QColor& color, int left) {
        if (mask.isNull() || color.alpha() == 0)
            return;
        QPixmap tinted(mask.size());
        tinted.fill(Qt::transparent);
        QPainter t(&tinted);
        t.drawPixmap(0, 0, mask);
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(tinted.rect(), color);
        t.end();
        p.drawPixmap(left, (height() - mask.height()) / 2, tinted);
    };
    drawMask(image_, shownIcon_, x);
    // Both images sit at the same place, the alternate drawn over the main one, so their fades
    // cross each other.
    drawMask(alternateImage_, shownAlternateIcon_, x);
    x += iconWidth + gap;
    if (textWidth) {
        p.setPen(shownText_);
        p.setFont(font());
        p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The focus ring sits 2 pixels inside the box, and its radius shrinks by 2 but never below
        // 0.
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), qMax<qreal>(0, radius - 2), qMax<qreal>(0, radius - 2));
    }
}

bool FlatButton::hitButton(const QPoint& pos) const
{
    return isEnabled() && rect().contains(pos);
}

void FlatButton::mousePressEvent(QMouseEvent* e)
{
    if (!isEnabled() || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    mouseDown_ = true;
    inside_ = true;
    // The press flips at once, so the pressed look shows while the button is held.
    flip();
}

void FlatButton::mouseMoveEvent(QMouseEvent* e)
{
    if (!mouseDown_)
        return;
    const bool inside = rect().contains(e->position().toPoint());
    if (inside == inside_)
        return;
    inside_ = inside;
    flip(); // leaving takes the press back, coming back in presses again
}

void FlatButton::mouseReleaseEvent(QMouseEvent* e)
{
    // A release of another button is ignored and leaves the press active.
    if (!mouseDown_ || e->button() != Qt::LeftButton)
        return;
    mouseDown_ = false;
    if (!inside_)
        return; // abandoned: the state is already back, nothing is sent
    // A momentary button is back to its pre-press state here, so clicked carries that value; a
    // toggling button emits its new state.
    if (momentary)
        flip();
    emit clicked(on_);
}

void FlatButton::keyPressEvent(QKeyEvent* e)
{
    if (isEnabled() && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        // Both flips happen together. With the default durations the first sets the on colours at
        // once and the second fades back over 100 ms, which gives a brief flash.
        flip();
        if (momentary)
            flip();
        emit clicked(on_);
        return;
    }
    // Every other key, and any key while disabled, goes to the base class.
    QAbstractButton::keyPressEvent(e);
}

void FlatButton::changeEvent(QEvent* e)
{
    // paintEvent draws at half opacity while disabled, so a change of the enabled state needs a
    // repaint.
    if (e->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(e);
}

} // namespace veyla::desktop
