#pragma once

#include <QPointer>
#include <QWidget>

#include "kit/Window.h"

#ifndef Q_MOC_RUN
#include "exammode/CaptureRecorder.h"
#include "platform/CameraSource.h"
#endif

#include <functional>
#include <memory>
#include <mutex>

class QTimer;

namespace veyla::desktop {

// The newest camera picture, written on the camera's thread and read by the preview.
struct PreviewFrames {
    std::mutex mutex; // guards frame, generation
    std::shared_ptr<const platform::CameraFrame> frame;
    std::uint64_t generation = 0;
};

// The picture of a filmed answer while it is recorded: the newest frame scaled into the view
// with its aspect kept, a "Recording" mark, and no closing while the recording runs.
class AnswerPreviewView final : public QWidget, public WindowDelegate {
    Q_OBJECT
public:
    AnswerPreviewView(std::shared_ptr<PreviewFrames> frames, std::function<bool()> canClose, QWidget* parent = nullptr);
    bool windowCanClose(Window*) override { return !canClose_ || canClose_(); }
    bool hasFrame() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void poll();

    std::shared_ptr<PreviewFrames> frames_;
    std::function<bool()> canClose_;
    std::uint64_t shown_ = 0;
    QImage image_;
    QTimer* timer_;
};

// The video recorder's window, titled "Veyla", floating above the exam: made when a filmed
// answer starts and closed when it stops (the window manager's close is refused meanwhile).
class AnswerPreview {
public:
    explicit AnswerPreview(std::function<bool()> canClose);
    ~AnswerPreview();

    // What the video recorder shows and closes.
    VideoRecorder::Window recorderWindow();
    // Hand this to the capture: it takes each picture on the camera's thread.
    std::function<void(std::shared_ptr<const platform::CameraFrame>)> frameSink();
    Window* window() const { return window_; }
    AnswerPreviewView* view() const;

private:
    bool show();
    void close();

    std::shared_ptr<PreviewFrames> frames_ = std::make_shared<PreviewFrames>();
    std::function<bool()> canClose_;
    QPointer<Window> window_;
};

} // namespace veyla::desktop
