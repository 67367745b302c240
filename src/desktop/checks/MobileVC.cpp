/*
 * Builds the companion pairing window: a QR code drawn from the pairing text, a few notice lines
 * and a Close button. At most one pairing window is tracked, through a file-wide QPointer that
 * showPairing replaces and current returns. The QPointer becomes null by itself once that window
 * is destroyed.
 */
#include "checks/MobileVC.h"

#include "checks/PairingCode.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

// Holds the single open pairing window; it becomes null when that window is destroyed.
QPointer<Window> pairingWindow;

// Makes a centred, word-wrapped label whose accessible name is its starting text; callers that
// change the text also reset the name.
Label* line(const QString& text, int points, QWidget* parent)
{
    auto* l = new Label(text, parent);
    l->setFont(Fonts::system(points));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setAccessibleName(text);
    return l;
}

} // namespace

QImage MobileVC::qrImage(const QString& text, int moduleSize)
{
    const auto code = PairingCode::encode(text.toStdString());
    // The image is sized for the code plus its quiet zone on every side, and the white fill makes
    // that margin.
    const int modules = code.width + 2 * PairingCode::quietZone;
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Each dark module becomes a solid moduleSize by moduleSize block, offset by the quiet zone,
    // with no scaling or smoothing.
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            if (code.at(x, y))
                for (int dy = 0; dy < moduleSize; ++dy)
                    for (int dx = 0; dx < moduleSize; ++dx)
                        image.setPixel((x + PairingCode::quietZone) * moduleSize + dx, (y + PairingCode::quietZone) * moduleSize + dy,
                                       qRgb(0, 0, 0));
    return image;
}

MobileVC::MobileVC(const QString& pairingText, QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Companion pairing"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    textField1 = line(QStringLiteral("Scan with the Veyla Companion App"), 14, this);
    textField1->setFont(Fonts::system(14, QFont::Bold));
    const auto code = PairingCode::encode(pairingText.toStdString());
    // Whole pixels per module, at most ten, so the code stays sharp inside the window.
    const int modules = std::max(1, code.width + 2 * PairingCode::quietZone);
    // For example, a code 29 modules across including its quiet zone gives 220/29 = 7 pixels per
    // module. A code too large for that gets at least 3 pixels per module.
    const int moduleSize = std::clamp(220 / modules, 3, PairingCode::scale);
    imageViewQrCode = new QLabel(this);
    imageViewQrCode->setPixmap(QPixmap::fromImage(qrImage(pairingText, moduleSize)));
    imageViewQrCode->setAlignment(Qt::AlignCenter);
    imageViewQrCode->setAccessibleName(QStringLiteral("Pairing code"));
    textField2 = line(QStringLiteral("Place your phone so that it films your desk and keyboard."), 12, this);
    textField3 = line(QStringLiteral("Keep the app open during the whole exam."), 12, this);
    buttonCloseWindow = Button::fromDescription(QStringLiteral("Close"), 32, this);
    buttonCloseWindow->setAccessibleName(QStringLiteral("Close"));
    column->addWidget(textField1);
    column->addWidget(imageViewQrCode, 1);
    column->addWidget(textField2);
    column->addWidget(textField3);
    column->addWidget(buttonCloseWindow, 0, Qt::AlignHCenter);
    setFocusProxy(buttonCloseWindow);
    // Closes without the usual confirmation; nothing happens when the widget is not inside a
    // Window.
    connect(buttonCloseWindow, &QAbstractButton::clicked, this, [this] {
        if (auto* w = qobject_cast<Window*>(window()))
            w->closeWithoutAsking();
    });
}

Window* MobileVC::showPairing(const QString& pairingText, bool offline)
{
    // Any earlier pairing window is closed first, so only one code is shown at a time.
    if (pairingWindow)
        pairingWindow->closeWithoutAsking();
    auto* content = new MobileVC(pairingText);
    if (offline) {
        content->textField1->setText(QStringLiteral("Veyla Companion App Offline"));
        content->textField1->setAccessibleName(content->textField1->text());
        content->textField2->setText(QStringLiteral("Please connect to the internet to continue."));
        content->textField2->setAccessibleName(content->textField2->text());
        content->textField3->hide();
    }
    pairingWindow = StandardWindow::open(content, QSize(335, 428));
    pairingWindow->setWindowTitle(QStringLiteral("Veyla"));
    content->buttonCloseWindow->setFocus();
    return pairingWindow;
}

Window* MobileVC::current()
{
    return pairingWindow;
}

} // namespace veyla::desktop
