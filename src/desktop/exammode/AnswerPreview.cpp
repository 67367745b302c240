/*
 * The camera thread hands each frame to the sink from frameSink, which stores it in the shared
 * PreviewFrames under the mutex and bumps generation. The view polls about 30 times a second
 * (every 33 ms), copies a frame into its own QImage only when the generation has changed, and
 * paints it scaled with a "Recording" mark while closing is refused. AnswerPreview owns the window
 * through a QPointer; the video recorder opens and closes it through the two callbacks of
 * recorderWindow.
 */
#include "exammode/AnswerPreview.h"

#include "kit/StandardWindow.h"

#include <QPainter>
#include <QTimer>

namespace veyla::desktop {

AnswerPreviewView::AnswerPreviewView(std::shared_ptr<PreviewFrames> frames, std::function<bool()> canClose, QWidget* parent)
    : QWidget(parent), frames_(std::move(frames)), canClose_(std::move(canClose)), timer_(new QTimer(this))
{
    setAccessibleName(QStringLiteral("Camera preview"));
    setMinimumSize(320, 240);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The camera's thread never touches a widget: the view looks for a new picture itself.
    connect(timer_, &QTimer::timeout, this, &AnswerPreviewView::poll);
    timer_->start(1000 / 30);
}

void AnswerPreviewView::poll()
{
    std::shared_ptr<const platform::CameraFrame> frame;
    {
        std::lock_guard lock(frames_->mutex);
        // The same generation means no new frame, so the copy and repaint are skipped.
        if (frames_->generation == shown_)
            return;
        shown_ = frames_->generation;
        frame = frames_->frame;
    }
    // A frame needs 4 bytes per pixel, 1,228,800 for 640 by 480; a shorter buffer is dropped and
    // the last good picture stays shown.
    if (!frame || frame->width <= 0 || frame->height <= 0 ||
        frame->bgra.size() < std::size_t(frame->width) * std::size_t(frame->height) * 4)
        return;
    // BGRA bytes are Qt's RGB32 on a little-endian machine; the copy keeps the image's own pixels.
    image_ = QImage(frame->bgra.data(), frame->width, frame->height, frame->width * 4, QImage::Format_RGB32).copy();
    update();
}

void AnswerPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image_.isNull()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Starting the camera\u2026"));
    } else {
        // A 640 by 480 picture in a 704 by 512 view scales to 682 by 512 and is placed 11 px from
        // the left.
        const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
    }
    // The mark shows only while the close callback refuses, that is while recording runs.
    if (canClose_ && !canClose_()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 150)); // readable over a bright picture
        p.drawRoundedRect(QRect(8, 8, 124, 28), 6, 6);
        p.setBrush(QColor(0xd0, 0x1c, 0x1f));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(22, 22), 8, 8);
        p.setPen(Qt::white);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(38, 10, 200, 24), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Recording"));
    }
}

AnswerPreview::AnswerPreview(std::function<bool()> canClose) : canClose_(std::move(canClose)) {}

AnswerPreview::~AnswerPreview()
{
    if (window_)
        window_->closeWithoutAsking();
}

AnswerPreviewView* AnswerPreview::view() const
{
    // Null when no window is open or its content is not a preview view.
    return window_ ? qobject_cast<AnswerPreviewView*>(window_->content()) : nullptr;
}

VideoRecorder::Window AnswerPreview::recorderWindow()
{
    // The recorder's show and close run these through this, so AnswerPreview must outlive the
    // recorder's use of them.
    return {[this] { return show(); }, [this] { close(); }};
}

std::function<void(std::shared_ptr<const platform::CameraFrame>)> AnswerPreview::frameSink()
{
    // The sink holds the frames weakly: once every owner has released them, a late frame is
    // dropped instead of keeping them alive.
    std::weak_ptr<PreviewFrames> weak = frames_;
    return [weak](std::shared_ptr<const platform::CameraFrame> frame) {
        if (auto frames = weak.lock()) {
            std::lock_guard lock(frames->mutex);
            frames->frame = std::move(frame);
            ++frames->generation;
        }
    };
}

bool AnswerPreview::show()
{
    {
        std::lock_guard lock(frames_->mutex);
        frames_->frame.reset(); // no picture of an earlier answer
        // The bump makes the view's poll notice the change of picture.
        ++frames_->generation;
    }
    // A window closed a moment ago is on its way out (deleted on close): a new one takes its place.
    if (!window_ || !window_->isVisible()) {
        // A new view shares frames_ and the same close check as the earlier one.
        window_ = StandardWindow::open(new AnswerPreviewView(frames_, canClose_), QSize(704, 512));
        if (!window_)
            return false;
        window_->setWindowTitle(QStringLiteral("Veyla"));
        window_->setAccessibleName(QStringLiteral("Filmed answer"));
    }
    window_->raise();
    window_->activateWindow();
    return true;
}

void AnswerPreview::close()
{
    if (window_)
        window_->closeWithoutAsking();
}

} // namespace veyla::desktop
