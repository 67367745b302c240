/*
 * Shows a brand picture or video in a window that a BrandContent object, made with a reference to
 * the panel, drives through showLoading, showPicture, setProgress, playVideo, setBuffering,
 * stopVideo, showAlert and closeWindow. Player events go back into content_ through
 * playbackLikelyToKeepUp, playerDidFinishPlaying and playbackFailed. The window refuses the window
 * manager's close, Escape and minimising until closeWindow sets closing_.
 */
#include "screens/BrandContentPanel.h"

#include "kit/WindowHints.h"
#include "platform/WindowButtons.h"
#include "screens/BrandLinkStrip.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

namespace veyla::desktop {

namespace {

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString pathText(const std::filesystem::path& file)
{
    return QString::fromStdString(file.string());
}

} // namespace

// A spinning progress indicator: twelve spokes, the brightest one moving round.
class BrandContentPanel::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        // The spinner advances every 80 ms, so a full round of 12 steps takes 960 ms.
        setFixedSize(36, 36);
        setAccessibleName(QStringLiteral("Loading"));
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 12;
            update();
        });
    }
    void setAnimating(bool on) { on ? timer_.start() : timer_.stop(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            QColor c(Qt::white);
            // A spoke brightens with its distance past step_: with step_ at 3, spoke 3 gets alpha
            // 0.15 and spoke 2 the full 1.0.
            c.setAlphaF(0.15 + 0.85 * ((i - step_ + 12) % 12) / 11.0);
            p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
            // Each spoke runs from 9 to 16 pixels out from the centre; twelve 30-degree turns
            // bring the painter all the way round.
            p.drawLine(QPointF(0, -9), QPointF(0, -16));
            p.rotate(30);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// The black media area: draws the picture or the current video frame scaled to fit, and
// keeps the info text and the spinner at their places over its centre.
class BrandContentPanel::MediaArea : public QWidget {
public:
    explicit MediaArea(QWidget* parent) : QWidget(parent)
    {
        // paintEvent fills every pixel, so Qt need not clear the area first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAccessibleName(QStringLiteral("Brand content"));
    }
    void setImage(const QImage& image, bool blackBackground)
    {
        image_ = image;
        black_ = blackBackground;
        update();
    }
    QLabel* info = nullptr;
    QWidget* spinner = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Video frames sit on black, and pictures on the window colour.
        p.fillRect(rect(), black_ ? QColor(Qt::black) : palette().window().color());
        if (image_.isNull())
            return;
        // For example, a 1920×1080 image in a 600×400 area is drawn 600×338 with its top at 31,
        // leaving bands above and below.
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
    }
    void resizeEvent(QResizeEvent*) override
    {
        // The text 26 below the centre, 16 in from the sides; the spinner centred, 14 above it.
        const int textHeight = info->sizeHint().height();
        // For example, a height of 400 and a 24-pixel text line give textTop 214, and the 36-pixel
        // spinner a top of 164.
        const int textTop = height() / 2 + 26 - textHeight / 2;
        info->setGeometry(16, textTop, width() - 32, textHeight);
        spinner->move((width() - spinner->width()) / 2, textTop - 14 - spinner->height());
    }

private:
    QImage image_;
    bool black_ = true;
};

BrandContentPanel::BrandContentPanel(BrandContent::Parts parts, std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Veyla"));
    setAccessibleName(QStringLiteral("Brand content"));

    media_ = new MediaArea(this);
    info_ = new QLabel(text(BrandContent::loadingText), media_);
    info_->setTextFormat(Qt::PlainText);
    info_->setAlignment(Qt::AlignCenter);
    QFont infoFont = info_->font();
    infoFont.setPixelSize(18);
    infoFont.setWeight(QFont::Medium);
    info_->setFont(infoFont);
    info_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 178); background: transparent;"));
    info_->setAccessibleName(QStringLiteral("Status"));
    spinner_ = new Spinner(media_);
    spinner_->hide(); // made and shown only when a video buffers
    media_->info = info_;
    media_->spinner = spinner_;

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(12);
    progress_->setAccessibleName(QStringLiteral("Time the picture is shown"));
    QSizePolicy keepPlace = progress_->sizePolicy();
    // The bar keeps its space when hidden, so hiding it for a video does not resize the media
    // area.
    keepPlace.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keepPlace);

    strip_ = new BrandLinkStrip(this);

    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(0);
    inner->addWidget(media_, 1);
    inner->addWidget(progress_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(inner, 1);
    outer->addWidget(strip_);

    // The content is made and started last, once every widget it can reach through the panel
    // exists.
    content_ = BrandContent::make(std::move(parts), *this, std::move(onFinished));
    content_->start();
}

BrandContentPanel::~BrandContentPanel()
{
    // content_ is released before the player is stopped; player_ is a child of the panel, so Qt
    // deletes it with the panel.
    content_.reset();
    if (player_)
        player_->stop();
}

QWidget* BrandContentPanel::spinner() const
{
    return spinner_;
}

QMessageBox* BrandContentPanel::alert() const
{
    return alert_.data();
}

BrandContentPanel* BrandContentPanel::show(BrandContent::Parts parts, std::function<void()> onFinished, QWidget* over)
{
    // The panel's parent is the window holding over, or none when over is null; the Qt::Window
    // flag keeps it a top-level window of its own.
    auto* panel = new BrandContentPanel(std::move(parts), std::move(onFinished), over ? over->window() : nullptr);
    // The main window floats above the others; the panel floats too to stay in front of it.
    panel->setWindowFlags(panel->windowFlags() | Qt::Window | Qt::WindowStaysOnTopHint);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->resize(windowWidth, windowHeight);
    WindowButtons::remove(panel);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the panel in the primary screen's available area.
        panel->move(area.center() - QPoint(windowWidth / 2, windowHeight / 2));
    }
    panel->QWidget::show();
    WindowHints::keepAboveOnAllDesktops(panel);
    panel->raise();
    panel->activateWindow();
    return panel;
}

void BrandContentPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (windowButtonsDisabled_)
        return;
    // Once, for a window that someone else made (the close request of the window manager
    // is refused in closeEvent).
    windowButtonsDisabled_ = true;
    // Deferred to the event loop, so the buttons are removed after the window is shown.
    QTimer::singleShot(0, this, [this] { WindowButtons::remove(this); });
}

void BrandContentPanel::closeEvent(QCloseEvent* event)
{
    // Only a close started by closeWindow is accepted.
    if (closing_)
        event->accept();
    else
        event->ignore();
}

void BrandContentPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A window manager that minimises without asking: the panel comes straight back.
    if (event->type() == QEvent::WindowStateChange && isWindow() && (windowState() & Qt::WindowMinimized) && !closing_)
        QTimer::singleShot(0, this, [this] {
            // Done later, outside the state-change event that Qt is delivering.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
            activateWindow();
        });
}

void BrandContentPanel::keyPressEvent(QKeyEvent* event)
{
    // Escape would close a dialog-like window; the panel ends only by itself.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BrandContentPanel::showLoading(std::string_view loading)
{
    info_->setText(text(loading));
    info_->show();
}

bool BrandContentPanel::showPicture(const std::filesystem::path& file)
{
    QImageReader reader(pathText(file));
    reader.setAutoTransform(true);
    // Auto transform applies the image's orientation tag, such as the EXIF rotation of a photo.
    picture_ = reader.read();
    // An unreadable file returns false and leaves the loading text and spinner as they were.
    if (picture_.isNull())
        return false;
    info_->hide();
    spinner_->setAnimating(false);
    spinner_->hide();
    media_->setImage(picture_, false);
    return true;
}

void BrandContentPanel::setProgress(double percent)
{
    // Rounds to the nearest whole percent: 49.5 shows 50 and 49.4 shows 49.
    progress_->setValue(static_cast<int>(percent + 0.5));
}

void BrandContentPanel::playVideo(const std::filesystem::path& file)
{
    progress_->hide();
    // The player, audio output and sink are children of the panel, so Qt deletes them with it.
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    sink_ = new QVideoSink(this);
    player_->setAudioOutput(audio_);
    player_->setVideoSink(sink_);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &BrandContentPanel::frameArrived);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &BrandContentPanel::mediaStatusChanged);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& description) {
        // An empty error text is passed on as nullopt.
        content_->playbackFailed(description.isEmpty() ? std::nullopt : std::optional(description.toStdString()));
    });
    player_->setSource(QUrl::fromLocalFile(pathText(file)));
    player_->play();
}

void BrandContentPanel::mediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    // Buffering and stalling both tell content_ that playback may not keep up, and BufferedMedia
    // tells it that playback will.
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::StalledMedia:
        content_->playbackLikelyToKeepUp(false);
        break;
    case QMediaPlayer::BufferedMedia:
        content_->playbackLikelyToKeepUp(true);
        break;
    case QMediaPlayer::EndOfMedia:
        content_->playerDidFinishPlaying();
        break;
    case QMediaPlayer::InvalidMedia:
        // Invalid media passes on the player's error string, or nullopt when it is empty, as
        // errorOccurred does.
        content_->playbackFailed(player_->errorString().isEmpty() ? std::nullopt
                                                                  : std::optional(player_->errorString().toStdString()));
        break;
    default:
        break;
    }
}

void BrandContentPanel::frameArrived(const QVideoFrame& frame)
{
    // Invalid frames are skipped, so the last good frame stays on screen.
    if (!frame.isValid())
        return;
    // The frame is converted into a QImage kept in frame_, which the media area draws on black.
    frame_ = frame.toImage();
    media_->setImage(frame_, true);
}

void BrandContentPanel::setBuffering(bool visible, std::string_view buffering)
{
    // The text is set even when the status is hidden, and the spinner animates only while it is
    // visible.
    info_->setText(text(buffering));
    info_->setVisible(visible);
    spinner_->setVisible(visible);
    spinner_->setAnimating(visible);
}

void BrandContentPanel::stopVideo()
{
    if (!player_)
        return;
    // Every player connection to the panel is cut before stopping, so status changes caused by
    // stop no longer reach content_.
    player_->disconnect(this);
    player_->stop();
}

void BrandContentPanel::showAlert(std::string_view message, std::function<void()> dismissed)
{
    auto* box = new QMessageBox(this);
    box->setWindowTitle(QStringLiteral("Veyla"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text(message));
    box->setIcon(QMessageBox::Information);
    QPushButton* ok = box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    ok->setAccessibleName(QStringLiteral("Ok"));
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // The box is window-modal and opened without blocking; Escape acts as Ok, dismissed runs when
    // the box finishes, and the box deletes itself on close.
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [dismissed = std::move(dismissed)] { dismissed(); });
    alert_ = box;
    box->open();
}

void BrandContentPanel::closeWindow()
{
    // closing_ is set first so closeEvent accepts the close; with WA_DeleteOnClose from show, the
    // panel is then deleted.
    closing_ = true;
    window()->close();
}

} // namespace veyla::desktop
