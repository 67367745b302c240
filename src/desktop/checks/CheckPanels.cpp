/*
 * Builds the panels of the pre-exam checks and the icons they show. Each CheckIcons function
 * paints a vector symbol onto a transparent square pixmap, scaling pen widths and coordinates from
 * the given size. The panel classes only lay out widgets and expose them as public members for
 * other code to wire and fill. The shared label and button helpers set fonts, wrapping, centring
 * and accessible names the same way for every panel. SendRequestView alone keeps state: its mode
 * decides whether the icon or the Send Request button is visible.
 */
#include "checks/CheckPanels.h"

#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/View.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace CheckIcons {

namespace {
// A new QPixmap's contents are undefined, so the transparent fill is what keeps the icons from
// sitting on leftover pixels.
QPixmap canvas(int size)
{
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    return p;
}
} // namespace

QPixmap hourglass(int size, const QColor& colour)
{
    QPixmap p = canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // The pen width grows with size; at 52 pixels it is 52/22 + 1, about 3.4.
    g.setPen(QPen(colour, size / 22.0 + 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // m is the side margin and w the width between the margins; at 52 pixels, m ≈ 11.4 and w ≈
    // 29.1.
    const qreal m = size * 0.22, w = size - 2 * m;
    g.drawLine(QPointF(m, size * 0.12), QPointF(m + w, size * 0.12));
    g.drawLine(QPointF(m, size * 0.88), QPointF(m + w, size * 0.88));
    // The outline runs from the top bar in to a waist 0.12·w wide at mid-height, then back out to
    // the bottom bar.
    QPainterPath glass;
    glass.moveTo(m + w * 0.1, size * 0.12);
    glass.lineTo(m + w * 0.9, size * 0.12);
    glass.lineTo(size / 2.0 + w * 0.06, size / 2.0);
    glass.lineTo(m + w * 0.9, size * 0.88);
    glass.lineTo(m + w * 0.1, size * 0.88);
    glass.lineTo(size / 2.0 - w * 0.06, size / 2.0);
    glass.closeSubpath();
    g.drawPath(glass);
    // The sand is a filled triangle with its tip below the waist and its base just above the
    // bottom bar.
    QPainterPath sand;
    sand.moveTo(size / 2.0, size * 0.62);
    sand.lineTo(m + w * 0.8, size * 0.86);
    sand.lineTo(m + w * 0.2, size * 0.86);
    sand.closeSubpath();
    g.fillPath(sand, colour);
    return p;
}

QPixmap crossCircle(int size, const QColor& colour)
{
    QPixmap p = canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(colour, size / 16.0 + 1, Qt::SolidLine, Qt::RoundCap));
    const qreal m = size * 0.08;
    g.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
    // The cross arms run between 33% and 67% of the size on both axes, which keeps their ends well
    // inside the circle drawn at an 8% margin.
    const qreal a = size * 0.33, b = size * 0.67;
    g.drawLine(QPointF(a, a), QPointF(b, b));
    g.drawLine(QPointF(b, a), QPointF(a, b));
    return p;
}

QPixmap phoneSlash(int size, const QColor& colour)
{
    QPixmap p = canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(colour, size / 20.0 + 1, Qt::SolidLine, Qt::RoundCap));
    // The body is 40% wide and 84% tall and centred horizontally. The short line near its top and
    // the long diagonal across the whole square complete the symbol.
    g.drawRoundedRect(QRectF(size * 0.3, size * 0.08, size * 0.4, size * 0.84), size * 0.08, size * 0.08);
    g.drawLine(QPointF(size * 0.44, size * 0.16), QPointF(size * 0.56, size * 0.16));
    g.drawLine(QPointF(size * 0.14, size * 0.1), QPointF(size * 0.86, size * 0.9));
    return p;
}

} // namespace CheckIcons

namespace {

// The accessible name is taken from the text given here, so a label filled later keeps its initial
// name unless the caller sets a new one.
Label* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new Label(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    l->setAccessibleName(text);
    return l;
}

Button* button(const QString& title, QWidget* parent)
{
    auto* b = Button::fromDescription(title, 36, parent);
    b->setAccessibleName(title);
    b->setMinimumWidth(150);
    return b;
}

// An invalid theme colour falls back to the system orange.
QColor themeColour()
{
    const QColor c = Colors::theme();
    return c.isValid() ? c : Button::systemOrange();
}

} // namespace

PictureBox::PictureBox(const QString& name, QWidget* parent) : QLabel(parent)
{
    setAccessibleName(name);
    setMinimumSize(180, 150);
}

void PictureBox::setPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

// Example: on a light grey background, a 400×200 picture in a 180×150 box is fitted to 180×90 and
// drawn at y = 30. Without a picture, the accessible name is drawn as grey placeholder text.
void PictureBox::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    g.fillRect(rect(), QColor(245, 245, 245));
    if (!picture_.isNull()) {
        const QSize s = picture_.size().scaled(size(), Qt::KeepAspectRatio);
        g.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), picture_);
    } else {
        g.setPen(QColor(150, 150, 150));
        g.setFont(Fonts::system(12));
        g.drawText(rect(), Qt::AlignCenter, accessibleName());
    }
    g.setPen(QColor(200, 200, 200));
    g.drawRect(rect().adjusted(0, 0, -1, -1));
}

// With withId false, the ID picture, Browse Files button and ID number row are never made, so
// those members stay null and users of the panel must check them.
ScaningView::ScaningView(bool withId, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 8);
    column->addWidget(label(withId ? QStringLiteral("Scan your face and choose a picture of your ID card")
                                   : QStringLiteral("Scan your face"),
                            Fonts::application(Fonts::Weight::bold, 18), this));
    auto* pictures = new QHBoxLayout();
    auto* faceColumn = new QVBoxLayout();
    imageViewFace = new PictureBox(QStringLiteral("Face picture"), this);
    buttonFaceScan = button(QStringLiteral("Scan Face"), this);
    faceColumn->addWidget(imageViewFace, 1);
    faceColumn->addWidget(buttonFaceScan, 0, Qt::AlignHCenter);
    pictures->addLayout(faceColumn);
    if (withId) {
        auto* idColumn = new QVBoxLayout();
        imageViewIdCard = new PictureBox(QStringLiteral("ID card picture"), this);
        buttonBrowseFiles = button(QStringLiteral("Browse Files"), this);
        idColumn->addWidget(imageViewIdCard, 1);
        idColumn->addWidget(buttonBrowseFiles, 0, Qt::AlignHCenter);
        pictures->addLayout(idColumn);
    }
    column->addLayout(pictures, 1);
    if (withId) {
        auto* row = new QHBoxLayout();
        labelIdNumber = label(QStringLiteral("Student ID"), Fonts::system(13), this);
        idNumber = new QLineEdit(this);
        idNumber->setAccessibleName(QStringLiteral("Student ID"));
        idNumber->setPlaceholderText(QStringLiteral("Your student ID number"));
        idNumber->setMaxLength(64);
        row->addStretch(1);
        row->addWidget(labelIdNumber);
        row->addWidget(idNumber);
        row->addStretch(1);
        column->addLayout(row);
    }
    buttonContinue = button(QStringLiteral("Continue"), this);
    // Continue starts disabled, and nothing in this panel enables it.
    buttonContinue->setEnabled(false);
    column->addWidget(buttonContinue, 0, Qt::AlignHCenter);
    // The tab order follows the visual order: face scan, browse, ID number, Continue. Without the
    // ID parts, it goes straight from face scan to Continue.
    if (withId) {
        setTabOrder(buttonFaceScan, buttonBrowseFiles);
        setTabOrder(buttonBrowseFiles, idNumber);
        setTabOrder(idNumber, buttonContinue);
    } else {
        setTabOrder(buttonFaceScan, buttonContinue);
    }
}

void ScaningView::showIdNumber(bool shown)
{
    // In the face-only panel idNumber is null and the call does nothing. The label and the field
    // are made together, so checking one covers both.
    if (idNumber) {
        idNumber->setVisible(shown);
        labelIdNumber->setVisible(shown);
    }
}

FaceIDScanningErrorView::FaceIDScanningErrorView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(CheckIcons::crossCircle(52, QColor(255, 59, 48)));
    icon->setAccessibleName(QStringLiteral("Error"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(label(QStringLiteral("Your face and the face on your ID card could not be matched."),
                            Fonts::application(Fonts::Weight::bold, 18), this));
    column->addWidget(label(QStringLiteral("Go back to scan your face again or to choose a clearer picture of your ID card."),
                            Fonts::system(13), this));
    backButton = button(QStringLiteral("Back"), this);
    column->addWidget(backButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

AudioTestingErrorView::AudioTestingErrorView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(label(QStringLiteral("Microphone test failed"), Fonts::application(Fonts::Weight::bold, 20), this));
    // The reason text is filled in later, so the accessible name is fixed to "Error" here instead
    // of the empty initial text.
    labelError = label(QString(), Fonts::system(14), this);
    labelError->setAccessibleName(QStringLiteral("Error"));
    column->addWidget(labelError);
    auto* row = new QHBoxLayout();
    buttonRepeatTest = button(QStringLiteral("Repeat Test"), this);
    buttonSendRequest = button(QStringLiteral("Send Request"), this);
    row->addStretch(1);
    row->addWidget(buttonRepeatTest);
    row->addWidget(buttonSendRequest);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

MobileTestingErrorView::MobileTestingErrorView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(CheckIcons::phoneSlash(40, themeColour()));
    icon->setAccessibleName(QStringLiteral("No companion phone"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(label(QStringLiteral("Veyla Companion App not found"), Fonts::application(Fonts::Weight::bold, 20), this));
    column->addWidget(label(QStringLiteral("Open the Veyla Companion App on your phone and scan the pairing code, then try again."),
                            Fonts::system(13), this));
    auto* row = new QHBoxLayout();
    buttonRepeat = button(QStringLiteral("Try Again"), this);
    buttonSendRequest = button(QStringLiteral("Send Request"), this);
    row->addStretch(1);
    row->addWidget(buttonRepeat);
    row->addWidget(buttonSendRequest);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

SendRequestView::SendRequestView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    icon = new QLabel(this);
    // The fixed 52×52 matches the size of the pixmaps that setMode draws into it.
    icon->setFixedSize(52, 52);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    labelTitle = label(QString(), Fonts::application(Fonts::Weight::bold, 22), this);
    labelError = label(QString(), Fonts::system(14), this);
    column->addWidget(labelTitle);
    column->addWidget(labelError);
    buttonSendRequest = button(QStringLiteral("Send Request"), this);
    column->addWidget(buttonSendRequest, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// offer shows the Send Request button and hides the icon. waiting and refused hide the button and
// show the hourglass or the red cross. The title and message also become the labels' accessible
// names.
void SendRequestView::setMode(Mode mode, const QString& title, const QString& message)
{
    mode_ = mode;
    labelTitle->setText(title);
    labelTitle->setAccessibleName(title);
    labelError->setText(message);
    labelError->setAccessibleName(message);
    buttonSendRequest->setVisible(mode == Mode::offer);
    icon->setVisible(mode != Mode::offer);
    if (mode == Mode::waiting) {
        icon->setPixmap(CheckIcons::hourglass(52, themeColour()));
        icon->setAccessibleName(QStringLiteral("Waiting"));
    } else if (mode == Mode::refused) {
        icon->setPixmap(CheckIcons::crossCircle(52, QColor(255, 59, 48)));
        icon->setAccessibleName(QStringLiteral("Refused"));
    }
}

} // namespace veyla::desktop
