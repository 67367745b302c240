#pragma once

#include "app/BrandContent.h"

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAudioOutput;
class QLabel;
class QMessageBox;
class QProgressBar;
class QVideoFrame;
class QVideoSink;

namespace veyla::desktop {

class BrandLinkStrip;

// The brand content panel: the event's picture for 20 seconds with its bar, or its video to
// the end, then it closes itself and runs onFinished. The rules live in BrandContent.
class BrandContentPanel : public QWidget, private BrandContent::View {
    Q_OBJECT
public:
    static constexpr int windowWidth = 1028;
    static constexpr int windowHeight = 720;

    BrandContentPanel(BrandContent::Parts parts, std::function<void()> onFinished, QWidget* parent = nullptr);
    ~BrandContentPanel() override;

    // Opens the panel in its own window without working close or minimise buttons, frontmost;
    // with `over`, as a window of over's window, which the window manager keeps beneath it.
    static BrandContentPanel* show(BrandContent::Parts parts, std::function<void()> onFinished, QWidget* over = nullptr);

    BrandContent& content() { return *content_; }
    // For tests and the screenshots: the parts a person sees.
    QProgressBar* progressBar() const { return progress_; }
    QLabel* infoLabel() const { return info_; }
    QWidget* spinner() const;
    BrandLinkStrip* linkStrip() const { return strip_; }
    QMessageBox* alert() const;
    QMediaPlayer* player() const { return player_; }
    bool showsFrames() const { return !frame_.isNull(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class MediaArea;
    class Spinner;

    void showLoading(std::string_view text) override;
    bool showPicture(const std::filesystem::path& file) override;
    void setProgress(double percent) override;
    void playVideo(const std::filesystem::path& file) override;
    void setBuffering(bool visible, std::string_view text) override;
    void stopVideo() override;
    void showAlert(std::string_view message, std::function<void()> dismissed) override;
    void closeWindow() override;

    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void frameArrived(const QVideoFrame& frame);

    MediaArea* media_;
    QLabel* info_;
    Spinner* spinner_;
    QProgressBar* progress_;
    BrandLinkStrip* strip_;
    QPointer<QMessageBox> alert_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QImage picture_;
    QImage frame_;
    bool closing_ = false;
    bool windowButtonsDisabled_ = false; // done once, on the first showing
    std::shared_ptr<BrandContent> content_;
};

} // namespace veyla::desktop
