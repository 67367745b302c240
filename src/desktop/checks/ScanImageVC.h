#pragma once

#ifndef Q_MOC_RUN
#include "model/Image.h"
#include <functional>
#include <optional>
#endif

#include <QPointer>
#include <QWidget>

class QLabel;

namespace veyla::desktop {

class Button;
class CameraView;
class CheckServices;
class Label;
class PictureBox;
class Window;

// The face-scan window's content: the live camera with its green box, the captured square and
// its verdict, and the way to go on without a camera.
class ScanImageVC : public QWidget {
    Q_OBJECT
public:
    struct Delegate {
        std::function<void(const Image& image, const std::optional<Image>& face)> didScan;
        std::function<void()> didChooseNoCamera;
        std::function<void()> didCancel; // the capture was forgotten
    };

    ScanImageVC(CheckServices& services, Delegate delegate, QWidget* parent = nullptr);
    ~ScanImageVC() override;

    // Made once and reused: the window around a scan screen.
    static Window* open(CheckServices& services, Delegate delegate, QWidget* orderIn);

    Button* leftButton;
    Button* rightButton;
    Button* noCamButton;
    CameraView* cameraView;
    PictureBox* pictureBox;
    Label* messageLabel;
    QWidget* noCameraArea;
    QPointer<QWidget> orderIn; // brought to the front on acceptance

    void didTapLeft();
    void didTapRight();
    // The window was shown: the camera starts or the no-camera area shows.
    void begin();

protected:
    void hideEvent(QHideEvent*) override;

private:
    void capture();
    void cancel();
    void showNoCamera(const QString& reason);
    void setButtons(const QString& left, const QString& right);
    void setMessage(const QString& text);

    CheckServices& services_;
    Delegate delegate_;
    QWidget* scanArea_; // the camera, the captured picture and the buttons
    std::optional<Image> scannedImage_;
    std::optional<Image> faceImage_;
    int run_ = 0;
};

} // namespace veyla::desktop
