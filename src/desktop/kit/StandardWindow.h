#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace veyla::desktop {

class Window;

// The client's secondary windows and its screen window, both floating above other windows
// and on every desktop.
class StandardWindow {
public:
    // A secondary window around `content`: asked for `size`, it ends 50 pixels smaller on
    // every side with the same centre, closes without asking (unless the content turns
    // warningAlert on again), and the content decides on closing when it is a WindowDelegate.
    static Window* open(QWidget* content, QSize size);

    // The main screen window: 703 x 521, centred in the available area, asks before closing,
    // Escape closes it.
    static constexpr int screenWidth = 703;
    static constexpr int screenHeight = 521;
    static Window* openScreenWindow(QWidget* content, const QString& title);

    // The rectangle of the given size centred in the available area of the primary screen.
    static QRect centred(QSize size);
};

} // namespace veyla::desktop
