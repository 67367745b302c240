/*
 * Keeps and paints the newest camera frame. A 66 ms timer pulls a frame from the source and copies
 * it into a QImage only when it is a new, well-sized frame, then asks for a repaint. paintEvent
 * draws that image with aspect fill, then the optional green guide box, then a black border.
 */
#include "checks/CameraView.h"

#include <QPainter>

namespace veyla::desktop {

CameraView::CameraView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Camera"));
    setMinimumSize(160, 120);
    timer_.setInterval(66);
    connect(&timer_, &QTimer::timeout, this, &CameraView::refresh);
    timer_.start();
}

void CameraView::setFrameSource(FrameSource source)
{
    source_ = std::move(source);
    refresh();
}

void CameraView::setGuide(QSize size)
{
    guide_ = size;
    update();
}

void CameraView::refresh()
{
    // A view that is hidden or has no source pulls no frames, so a closed window does no copying.
    if (!source_ || !isVisible())
        return;
    auto frame = source_();
    // Skips the same frame pointer already shown, non-positive sizes, and buffers smaller than
    // width × height × 4 bytes; for example, 640×480 needs 1,228,800 bytes.
    if (!frame || frame == shown_ || frame->width <= 0 || frame->height <= 0 ||
        frame->bgra.size() < static_cast<std::size_t>(frame->width) * frame->height * 4)
        return;
    shown_ = frame;
    // BGRA bytes are ARGB32 words on a little-endian machine; the copy outlives the frame.
    image_ = QImage(frame->bgra.data(), frame->width, frame->height, frame->width * 4, QImage::Format_ARGB32).copy();
    update();
}

void CameraView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = rect();
    if (!image_.isNull()) {
        // Aspect fill: the picture covers the view, the overflow is cut evenly.
        const QSize scaled = image_.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(area.center().x() - scaled.width() / 2 + 1, area.center().y() - scaled.height() / 2 + 1, scaled.width(),
                           scaled.height());
        painter.setClipRect(area);
        painter.drawImage(target, image_);
    }
    if (guide_.isValid() && !guide_.isEmpty()) {
        painter.setPen(QPen(QColor(0, 200, 0), 3));
        painter.setBrush(Qt::NoBrush);
        // The guide's top-left corner is the view centre less half the guide size, so the box
        // stays centred whatever the picture is.
        painter.drawRect(QRect(QPoint(0, 0), guide_).translated(area.center() - QPoint(guide_.width() / 2, guide_.height() / 2)));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

} // namespace veyla::desktop
