#pragma once

#include <QLabel>
#include <QWidget>

class QLineEdit;

namespace veyla::desktop {

class Button;
class Label;

// The pictures the check panels show: our own drawings of the symbols they name.
namespace CheckIcons {
QPixmap hourglass(int size, const QColor& colour);
QPixmap crossCircle(int size, const QColor& colour);
QPixmap phoneSlash(int size, const QColor& colour);
} // namespace CheckIcons

// A picture box that shows a picture scaled into it, or a grey frame when it has none.
class PictureBox : public QLabel {
    Q_OBJECT
public:
    explicit PictureBox(const QString& name, QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
};

// The face-only panel and, with the ID picture and number, the face-and-ID panel.
class ScaningView : public QWidget {
    Q_OBJECT
public:
    ScaningView(bool withId, QWidget* parent = nullptr);
    PictureBox* imageViewFace;
    PictureBox* imageViewIdCard = nullptr;
    Button* buttonFaceScan;
    Button* buttonBrowseFiles = nullptr;
    Button* buttonContinue;
    QLineEdit* idNumber = nullptr;
    Label* labelIdNumber = nullptr;
    void showIdNumber(bool shown);
};

// No face on the ID picture, or the faces do not match.
class FaceIDScanningErrorView : public QWidget {
    Q_OBJECT
public:
    explicit FaceIDScanningErrorView(QWidget* parent = nullptr);
    Button* backButton;
};

// The microphone failed: the reason, test again, or ask the instructor.
class AudioTestingErrorView : public QWidget {
    Q_OBJECT
public:
    explicit AudioTestingErrorView(QWidget* parent = nullptr);
    Label* labelError;
    Button* buttonRepeatTest;
    Button* buttonSendRequest;
};

// The companion phone was not found.
class MobileTestingErrorView : public QWidget {
    Q_OBJECT
public:
    explicit MobileTestingErrorView(QWidget* parent = nullptr);
    Button* buttonRepeat;
    Button* buttonSendRequest;
};

// A request to the instructor: offered, waiting, or refused.
class SendRequestView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { offer, refused, waiting };
    explicit SendRequestView(QWidget* parent = nullptr);
    void setMode(Mode mode, const QString& title, const QString& message);
    Mode mode() const { return mode_; }
    QLabel* icon;
    Label* labelTitle;
    Label* labelError;
    Button* buttonSendRequest;

private:
    Mode mode_ = Mode::offer;
};

} // namespace veyla::desktop
