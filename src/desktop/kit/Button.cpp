/*
 * Builds the orange kit button on FlatButton: fixed orange colours and the bold 18-pixel
 * application font. fromDescription also fixes the height and sets the radius to half of it, so a
 * height of 50 gives radius 25, a pill shape.
 */
#include "kit/Button.h"

#include "kit/Fonts.h"

namespace veyla::desktop {

Button::Button(const QString& title, QWidget* parent) : FlatButton(title, parent)
{
    setCornerRadius(25);
    applyTheme();
}

Button* Button::fromDescription(const QString& title, int height, QWidget* parent)
{
    auto* button = new Button(title, parent);
    button->setFixedHeight(height);
    button->setCornerRadius(height / 2.0);
    return button;
}

void Button::applyTheme()
{
    Colors c;
    c.border = c.activeBorder = systemOrange();
    c.button = c.icon = c.activeIcon = QColor(255, 165, 0);
    c.activeButton = QColor(232, 149, 0);
    c.text = Qt::white;
    c.activeText = QColor(236, 236, 236);
    setColors(c);
    setFont(Fonts::application(Fonts::Weight::bold, 18));
}

} // namespace veyla::desktop
