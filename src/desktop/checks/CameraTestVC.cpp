/*
 * Builds and drives the camera test window, which shows a CameraView fed from the check services'
 * camera above a centred status label. show keeps one window in the services' cameraTestWindow
 * pointer. It makes the window on the first call and shows it again on later calls, and every call
 * runs the test again. runTest hides the picture and reports not working when there is no camera.
 * Otherwise it shows the wait status and asks the services to check the camera. Each run gets a
 * number, so only the newest run's answer reaches the label.
 */
#include "checks/CameraTestVC.h"

#include "checks/CameraView.h"
#include "checks/CheckServices.h"
#include "checks/PermissionHandler.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"

#include <QVBoxLayout>

namespace veyla::desktop {

namespace {
using Status = Monitor::Camera::FaceVerificationStatus;
} // namespace

CameraTestVC::CameraTestVC(CheckServices& services, QWidget* parent) : QWidget(parent), services_(services)
{
    setAccessibleName(QStringLiteral("Camera test"));
    auto* column = new QVBoxLayout(this);
    cameraView = new CameraView(this);
    Monitor::Camera* camera = &services.camera();
    // The camera pointer is captured and read at each view refresh, so the services' camera must
    // outlive the view.
    cameraView->setFrameSource([camera] { return camera->currentFrame(); });
    labelStatus = new Label(QString(), this);
    labelStatus->setAlignment(Qt::AlignCenter);
    labelStatus->setWordWrap(true);
    labelStatus->setFont(Fonts::system(Monitor::Camera::StatusText::fontSize));
    column->addWidget(cameraView, 1);
    column->addWidget(labelStatus);
}

Window* CameraTestVC::show(CheckServices& services)
{
    QPointer<QWidget>& stored = services.cameraTestWindow;
    auto* window = qobject_cast<Window*>(stored.data());
    if (!window) {
        window = StandardWindow::open(new CameraTestVC(services), QSize(703, 521));
        // Closing then only hides the window, so the stored pointer stays valid and the next call
        // reuses the same window.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        stored = window;
    } else {
        window->show();
        window->raise();
    }
    window->setWindowTitle(QStringLiteral("Veyla Test CAM"));
    // If the window holds some other content, the cast fails and no test runs.
    if (auto* content = qobject_cast<CameraTestVC*>(window->content()))
        content->runTest();
    return window;
}

void CameraTestVC::runTest()
{
    // Example: a second call while the first check is pending sets run_ to 2, so the first
    // callback, which carries 1, is dropped.
    const int run = ++run_;
    if (!services_.hasCamera()) {
        cameraView->hide();
        showStatus(static_cast<int>(Status::notWorking));
        return;
    }
    cameraView->show();
    showStatus(static_cast<int>(Status::wait));
    // The QPointer lets the callback notice that the widget was deleted before the check answered.
    QPointer<CameraTestVC> self(this);
    services_.checkCamera([self, run](Status status) {
        if (self && run == self->run_)
            self->showStatus(static_cast<int>(status));
    });
}

// status arrives as an int and is cast back to FaceVerificationStatus. A second line, when
// present, goes below the first, and the joined text also becomes the accessible name.
void CameraTestVC::showStatus(int status)
{
    const auto text = Monitor::Camera::statusText(static_cast<Status>(status));
    QString shown = QString::fromStdString(text.text);
    if (text.secondLine)
        shown += QLatin1Char('\n') + QString::fromStdString(*text.secondLine);
    labelStatus->setText(shown);
    labelStatus->setAccessibleName(shown);
}

} // namespace veyla::desktop
