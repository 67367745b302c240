#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPixmap>

class QVariantAnimation;

namespace veyla::desktop {

// A drawn button whose colours change with its on/off state (animated), momentary or
// toggling, with an optional glow. A press dragged out of the button and released outside
// sends nothing.
class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FlatButton(const QString& title = {}, QWidget* parent = nullptr);
    // The screens' main action: white semi-bold 15-point title on the theme colour, no border.
    static FlatButton* themed(const QString& title, QSize size, qreal cornerRadius, QWidget* parent);

    bool isOn() const { return on_; }
    void setOn(bool on);
    bool momentary = true;
    bool mouseDown() const { return mouseDown_; }

    double onAnimationDuration = 0;    // seconds
    double offAnimationDuration = 0.1; // seconds

    qreal glowRadius() const { return glowRadius_; }
    void setGlowRadius(qreal r);
    float glowOpacity() const { return glowOpacity_; }
    void setGlowOpacity(float o);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal r);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal w);

    // Colours; setting one repaints the current state through the state change.
    struct Colors {
        QColor border = Qt::darkGray;
        QColor activeBorder = Qt::white;
        QColor button = Qt::white;
        QColor activeButton = Qt::white;
        QColor icon = Qt::gray;
        QColor activeIcon = Qt::black;
        QColor text = Qt::gray;
        QColor activeText = Qt::gray;
    };
    const Colors& colors() const { return colors_; }
    void setColors(const Colors& colors);
    void setBorderColor(const QColor& c);
    void setActiveBorderColor(const QColor& c);
    void setButtonColor(const QColor& c);
    void setActiveButtonColor(const QColor& c);
    void setIconColor(const QColor& c);
    void setActiveIconColor(const QColor& c);
    void setTextColor(const QColor& c);
    void setActiveTextColor(const QColor& c);

    void setImage(const QPixmap& image);
    void setAlternateImage(const QPixmap& image);

    // The colours on screen now (mid-animation too): background, border, icon, title.
    QColor currentButtonColor() const { return shownButton_; }
    QColor currentBorderColor() const { return shownBorder_; }
    QColor currentTitleColor() const { return shownText_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void changeEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void stateChanged();
    void flip();

    bool on_ = false;
    bool mouseDown_ = false;
    bool inside_ = false;
    qreal glowRadius_ = 0;
    float glowOpacity_ = 0;
    qreal cornerRadius_ = 4; // the layer's own until the field is set
    qreal borderWidth_ = 1;
    Colors colors_;
    QPixmap image_, alternateImage_;
    QColor shownButton_, shownBorder_, shownText_, shownIcon_, shownAlternateIcon_, shownGlow_;
    QVariantAnimation* animation_ = nullptr;
};

} // namespace veyla::desktop
