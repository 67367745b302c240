#pragma once

#include <QPointer>
#include <QWidget>

namespace veyla::desktop {

class CameraView;
class CheckServices;
class Label;
class Window;

// The camera test window: the live picture and the state of the camera's face verification.
class CameraTestVC : public QWidget {
    Q_OBJECT
public:
    CameraTestVC(CheckServices& services, QWidget* parent = nullptr);

    // Made once and kept; shown again and the test run again on each call.
    static Window* show(CheckServices& services);

    CameraView* cameraView;
    Label* labelStatus;
    void runTest();

private:
    void showStatus(int status);

    CheckServices& services_;
    int run_ = 0;
};

} // namespace veyla::desktop
