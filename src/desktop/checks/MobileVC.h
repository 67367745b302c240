#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace veyla::desktop {

class Button;
class Label;
class Window;

// The companion pairing window: the QR code of the pairing text and the notice lines.
class MobileVC : public QWidget {
    Q_OBJECT
public:
    explicit MobileVC(const QString& pairingText, QWidget* parent = nullptr);

    // Closes the pairing window that is open and shows a new one; with `offline` the notice
    // says the companion app is offline.
    static Window* showPairing(const QString& pairingText, bool offline = false);
    static Window* current();

    // The code drawn without smoothing, with its quiet zone, `moduleSize` pixels a module.
    static QImage qrImage(const QString& text, int moduleSize);

    QLabel* imageViewQrCode;
    Button* buttonCloseWindow;
    Label* textField1;
    Label* textField2;
    Label* textField3;
};

} // namespace veyla::desktop
