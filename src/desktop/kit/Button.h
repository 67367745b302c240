#pragma once

#include "kit/FlatButton.h"

namespace veyla::desktop {

// The orange themed button.
class Button : public FlatButton {
    Q_OBJECT
public:
    // Made from code: corner radius 25.
    explicit Button(const QString& title, QWidget* parent = nullptr);
    // Made from a description of its size: the corner radius is half its height.
    static Button* fromDescription(const QString& title, int height, QWidget* parent = nullptr);

    static QColor systemOrange() { return QColor(255, 149, 0); }

private:
    void applyTheme();
};

} // namespace veyla::desktop
