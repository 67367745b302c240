#pragma once

#ifndef Q_MOC_RUN
#include "platform/CameraSource.h"
#include <functional>
#include <memory>
#endif

#include <QImage>
#include <QTimer>
#include <QWidget>

namespace veyla::desktop {

// The live camera picture: the newest frame of the camera source, painted with aspect fill
// about 15 times a second, on a clear background with a one-point black border and, for the
// face scan, the green guide box. Paints in its own code so a file-fed camera shows too.
class CameraView : public QWidget {
    Q_OBJECT
public:
    using FrameSource = std::function<std::shared_ptr<const platform::CameraFrame>()>;

    explicit CameraView(QWidget* parent = nullptr);

    void setFrameSource(FrameSource source);
    // The guide rectangle, centred; an empty size hides it.
    void setGuide(QSize size);
    QSize guide() const { return guide_; }
    // The frame on show (null when none came yet).
    QImage currentImage() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    FrameSource source_;
    std::shared_ptr<const platform::CameraFrame> shown_;
    QImage image_;
    QSize guide_;
    QTimer timer_;
};

} // namespace veyla::desktop
