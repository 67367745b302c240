/*
 * Builds the face-scan window, which shows the live camera, captures one frame, counts the faces
 * in it and hands back the picture. open creates the window once, keeps it in the services'
 * scanWindow, and reuses it with a new delegate on later calls. begin resets and restarts each
 * session. A run counter makes late camera callbacks from an earlier session, or after hiding, do
 * nothing. The button captions double as the state: Scan image and End scan while live, Cancel and
 * No CAM after a failed capture, Cancel and Ok after a good one.
 */
#include "checks/ScanImageVC.h"

#include "checks/CameraView.h"
#include "checks/CheckPanels.h"
#include "checks/CheckServices.h"
#include "checks/ChecksFlow.h"
#include "face/OpenCV.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"
#include "shell/Client.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

// Reads the image buffer as 8-bit BGR and copies it, so the QImage stays valid after the Image is
// released.
QImage toQImage(const Image& picture)
{
    if (picture.empty())
        return {};
    return QImage(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step), QImage::Format_BGR888).copy();
}


} // namespace

ScanImageVC::ScanImageVC(CheckServices& services, Delegate delegate, QWidget* parent)
    : QWidget(parent), services_(services), delegate_(std::move(delegate))
{
    setAccessibleName(QStringLiteral("Face scan"));
    auto* outer = new QHBoxLayout(this);
    scanArea_ = new QWidget(this);
    auto* row = new QHBoxLayout(scanArea_);
    row->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scanArea_, 1);
    cameraView = new CameraView(scanArea_);
    cameraView->setGuide(QSize(264, 196));
    Monitor::Camera* camera = &services.camera();
    // The view pulls frames from the camera monitor itself; the monitor must outlive this window,
    // which holds for the services that own both.
    cameraView->setFrameSource([camera] { return camera->currentFrame(); });
    row->addWidget(cameraView, 3);

    auto* side = new QVBoxLayout();
    pictureBox = new PictureBox(QStringLiteral("Captured picture"), scanArea_);
    pictureBox->setFixedSize(240, 240);
    messageLabel = new Label(QString(), scanArea_);
    messageLabel->setWordWrap(true);
    messageLabel->setFont(Fonts::system(13));
    messageLabel->setAccessibleName(QStringLiteral("Message"));
    leftButton = Button::fromDescription(QStringLiteral("Scan image"), 36, scanArea_);
    rightButton = Button::fromDescription(QStringLiteral("End scan"), 36, scanArea_);
    side->addWidget(pictureBox, 0, Qt::AlignHCenter);
    side->addWidget(messageLabel);
    side->addStretch(1);
    side->addWidget(leftButton);
    side->addWidget(rightButton);
    row->addLayout(side, 2);

    noCameraArea = new QWidget(this);
    auto* noCamera = new QVBoxLayout(noCameraArea);
    auto* noCameraText = new Label(QString::fromStdString(Monitor::Camera::rawValue(Monitor::Camera::FaceVerificationStatus::noCamera)),
                                   noCameraArea);
    noCameraText->setWordWrap(true);
    noCameraText->setAlignment(Qt::AlignCenter);
    noCameraText->setFont(Fonts::application(Fonts::Weight::bold, 16));
    noCameraText->setAccessibleName(noCameraText->text());
    noCamButton = Button::fromDescription(QStringLiteral("No CAM"), 36, noCameraArea);
    noCamButton->setAccessibleName(QStringLiteral("No CAM"));
    noCamera->addStretch(1);
    noCamera->addWidget(noCameraText);
    noCamera->addWidget(noCamButton, 0, Qt::AlignHCenter);
    noCamera->addStretch(1);
    outer->addWidget(noCameraArea, 1);
    noCameraArea->hide();
    setButtons(QStringLiteral("Scan image"), QStringLiteral("End scan"));

    connect(leftButton, &QAbstractButton::clicked, this, &ScanImageVC::didTapLeft);
    connect(rightButton, &QAbstractButton::clicked, this, &ScanImageVC::didTapRight);
    connect(noCamButton, &QAbstractButton::clicked, this, [this] {
        // The callback is copied first, so the call runs on its own copy even if it reopens the
        // scan and so replaces delegate_.
        auto chosen = delegate_.didChooseNoCamera;
        if (auto* w = window())
            w->close();
        if (chosen)
            chosen();
    });
}

ScanImageVC::~ScanImageVC()
{
    // Bumping the run counter makes a camera callback still pending for this session ignore its
    // result.
    ++run_;
}

Window* ScanImageVC::open(CheckServices& services, Delegate delegate, QWidget* orderIn)
{
    QPointer<QWidget>& stored = services.scanWindow;
    auto* window = qobject_cast<Window*>(stored.data());
    if (!window) {
        auto* content = new ScanImageVC(services, std::move(delegate));
        window = StandardWindow::open(content, QSize(960, 560));
        window->setWindowTitle(QStringLiteral("Veyla"));
        // The window is kept when closed, so the next open reuses the same scan content instead of
        // making a new one.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        stored = window;
    } else {
        auto* content = qobject_cast<ScanImageVC*>(window->content());
        if (content)
            content->delegate_ = std::move(delegate);
        window->show();
        window->raise();
        window->activateWindow();
    }
    // Both a new and a reused window start a fresh session here, with the latest window to raise
    // afterwards.
    if (auto* content = qobject_cast<ScanImageVC*>(window->content())) {
        content->orderIn = orderIn;
        content->begin();
    }
    return window;
}

void ScanImageVC::begin()
{
    scannedImage_.reset();
    faceImage_.reset();
    pictureBox->setPicture({});
    // Each session takes a new run number, and the startSession callback below acts only while
    // that number is still current.
    const int run = ++run_;
    scanArea_->show();
    // The guide is restored because a capture clears it.
    cameraView->setGuide(QSize(264, 196));
    noCameraArea->hide();
    setButtons(QStringLiteral("Scan image"), QStringLiteral("End scan"));
    leftButton->setFocus();
    // Without a camera, the no-camera panel is shown with the not-working reason, and no session
    // starts.
    if (!services_.hasCamera()) {
        showNoCamera(QString::fromStdString(Monitor::Camera::rawValue(Monitor::Camera::FaceVerificationStatus::notWorking)));
        return;
    }
    QPointer<ScanImageVC> self(this);
    services_.camera().startSession([self, run](Monitor::Camera::FaceVerificationStatus status) {
        if (!self || run != self->run_)
            return;
        // A started camera asks the student to place their face; any other status switches to the
        // no-camera panel with that status as its reason.
        if (status == Monitor::Camera::FaceVerificationStatus::done)
            self->setMessage(QString::fromLatin1(ChecksFlow::placeFace));
        else
            self->showNoCamera(QString::fromStdString(Monitor::Camera::rawValue(status)));
    });
}

void ScanImageVC::showNoCamera(const QString& reason)
{
    // Logs the reason and stops the camera before swapping the scan area for the no-camera panel,
    // whose button takes the focus.
    services_.client().log("Camera Error: " + reason.toStdString());
    services_.camera().stop();
    scanArea_->hide();
    messageLabel->clear();
    noCameraArea->show();
    noCamButton->setFocus();
}

void ScanImageVC::setButtons(const QString& left, const QString& right)
{
    leftButton->setText(left);
    leftButton->setAccessibleName(left);
    rightButton->setText(right);
    rightButton->setAccessibleName(right);
}

void ScanImageVC::setMessage(const QString& text)
{
    messageLabel->setText(text);
    messageLabel->setAccessibleName(text.isEmpty() ? QStringLiteral("Message") : text);
}

void ScanImageVC::didTapLeft()
{
    // The left caption holds the state: Scan image captures, while Cancel discards the capture and
    // restarts the scan.
    if (leftButton->text() == QLatin1String("Scan image"))
        capture();
    else
        cancel();
}

void ScanImageVC::capture()
{
    Image frame;
    try {
        // If reading a frame fails, the student is told to try again, and the camera and buttons
        // stay as they were.
        frame = services_.camera().currentImage();
    } catch (const AppError& e) {
        services_.client().log(e.text());
        setMessage(QString::fromLatin1(ChecksFlow::tryAgain));
        return;
    }
    cameraView->setGuide({});
    services_.camera().stop();
    setButtons(QStringLiteral("Cancel"), QStringLiteral("No CAM"));
    // The ratio of the picture box to the camera view, guarded against a zero height; for example,
    // a 240-pixel box over a 480-pixel view gives 0.5.
    const double scale = static_cast<double>(pictureBox->height()) / std::max(1, cameraView->height());
    YuNetFaceFinder& faces = services_.faces();
    const auto result = ChecksFlow::evaluateCapture(
        frame, scale, [&faces](const Image& p) { return faces.facesIn(p); }, [](const Image& p) { return OpenCV::detectFaceCountWithImage(p); });
    // The face count is recorded in the client's response after each capture, whatever the count
    // is.
    services_.client().response().faceCount = result.count;
    pictureBox->setPicture(toQImage(result.square));
    // Only a single face makes the capture usable and turns the right button into Ok. Zero or
    // several faces keep No CAM there and show the evaluation's message.
    if (result.count == 1) {
        scannedImage_ = result.square;
        faceImage_ = result.face;
        setMessage(QString());
        setButtons(QStringLiteral("Cancel"), QStringLiteral("Ok"));
        rightButton->setFocus();
    } else {
        scannedImage_.reset();
        faceImage_.reset();
        setMessage(QString::fromLatin1(result.message.c_str()));
    }
}

void ScanImageVC::cancel()
{
    scannedImage_.reset();
    faceImage_.reset();
    pictureBox->setPicture({});
    if (delegate_.didCancel)
        delegate_.didCancel();
    // The delegate is told about the cancel first; begin then resets the pictures and restarts the
    // camera.
    begin();
}

void ScanImageVC::didTapRight()
{
    const QString title = rightButton->text();
    // Ok only hands back a picture when a capture succeeded; otherwise the caption check falls
    // through.
    if (title == QLatin1String("Ok") && scannedImage_) {
        // The window that opened the scan is raised before this one closes, so the focus returns
        // to it.
        if (orderIn) {
            orderIn->window()->raise();
            orderIn->window()->activateWindow();
        }
        // The results and callback are copied before closing, so they are kept even if the
        // callback replaces the delegate or reopens the scan.
        const Image image = *scannedImage_;
        const auto face = faceImage_;
        auto didScan = delegate_.didScan;
        if (auto* w = window())
            w->close();
        if (didScan)
            didScan(image, face);
        return;
    }
    if (title == QLatin1String("No CAM")) {
        showNoCamera(QString::fromStdString(Monitor::Camera::rawValue(Monitor::Camera::FaceVerificationStatus::noCamera)));
        return;
    }
    // Any other caption, End scan included, only closes the window without calling the delegate.
    if (auto* w = window())
        w->close();
}

void ScanImageVC::hideEvent(QHideEvent* e)
{
    // Hiding ends the session: the camera stops, and callbacks from the current run are ignored.
    ++run_;
    services_.camera().stop();
    QWidget::hideEvent(e);
}

} // namespace veyla::desktop
