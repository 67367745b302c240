/*
 * Builds the check screen that presents the check sequence's panels and carries the student's
 * actions back into it. The constructor gives a ChecksFlow a set of screen callbacks, and the flow
 * drives what is shown through them. Each callback holds a QPointer, so a call that arrives after
 * the screen is gone does nothing. Panels are created lazily the first time the flow asks for them
 * and are kept for reuse. The face scan and the ID-file chooser hand their results back to the
 * same flow.
 */
#include "checks/FaceIDScaningVC.h"

#include "checks/CheckPanels.h"
#include "checks/CheckServices.h"
#include "checks/ScanImageVC.h"
#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/View.h"
#include "kit/Window.h"
#include "shell/Client.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <opencv2/imgcodecs.hpp>

namespace veyla::desktop {

namespace {

// When set, this function answers the ID chooser in place of the file dialog; an empty optional
// behaves like a cancelled chooser.
FaceIDScaningVC::FileAnswerer fileAnswerer;

// Reads the image buffer as 8-bit BGR rows of `step` bytes. copy() gives the QImage its own
// pixels, so it stays valid after the Image is released. An empty image gives a null QImage.
QImage toQImage(const Image& picture)
{
    if (picture.empty())
        return {};
    return QImage(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step), QImage::Format_BGR888).copy();
}

} // namespace

void FaceIDScaningVC::setFileAnswerer(FileAnswerer answerer)
{
    fileAnswerer = std::move(answerer);
}

FaceIDScaningVC::FaceIDScaningVC(Client& client, CheckServices& services, HandOver handOver, QWidget* parent)
    : ExamWindow(parent), client_(client), services_(services), handOver_(std::move(handOver))
{
    // Layout order is stretch, spinner, status line, stretch; showPanel inserts panels at index 1,
    // between the first stretch and the spinner.
    identifier = QStringLiteral("checks");
    panelHost_ = new QWidget(this);
    auto* host = new QVBoxLayout(panelHost_);
    host->setContentsMargins(0, 0, 0, 0);
    spinner = makeBusyIndicator(panelHost_, 120);
    spinner->setAccessibleName(QStringLiteral("Busy"));
    spinner->hide();
    statusLabel = new Label(QString(), panelHost_);
    statusLabel->setFont(Fonts::system(13));
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setWordWrap(true);
    statusLabel->setAccessibleName(QStringLiteral("Status"));
    statusLabel->hide();
    host->addStretch(1);
    host->addWidget(spinner, 0, Qt::AlignHCenter);
    host->addWidget(statusLabel);
    host->addStretch(1);
    body()->addWidget(panelHost_, 1);

    QPointer<FaceIDScaningVC> self(this);
    ChecksFlow::Screen screen;
    screen.show = [self](const ChecksFlow::PanelContent& content) {
        if (self)
            self->showPanel(content);
    };
    // An empty text hides the status line and resets its accessible name; the spinner's visibility
    // is set separately by `spin`.
    screen.status = [self](const std::string& text, bool spin) {
        if (!self)
            return;
        self->statusLabel->setText(QString::fromStdString(text));
        self->statusLabel->setAccessibleName(text.empty() ? QStringLiteral("Status") : QString::fromStdString(text));
        self->statusLabel->setVisible(!text.empty());
        self->spinner->setVisible(spin);
    };
    // Only one of the two scan views is normally on show, but both may exist, so the state is
    // applied to every one already made.
    screen.setContinueEnabled = [self](bool on) {
        if (!self)
            return;
        for (ScaningView* v : {self->faceAndIdView, self->faceView})
            if (v)
                v->buttonContinue->setEnabled(on);
    };
    // The audio-error panel has its own request button, so both buttons follow the flow's request
    // state.
    screen.setRequestEnabled = [self](bool on) {
        if (!self)
            return;
        if (self->requestView)
            self->requestView->buttonSendRequest->setEnabled(on);
        if (self->audioErrorView)
            self->audioErrorView->buttonSendRequest->setEnabled(on);
    };
    screen.alert = [self](const std::string& title, const std::string& message, std::function<void()> dismissed) {
        if (!self)
            return;
        AlertSheet::alert(self, QString::fromStdString(message), std::move(dismissed), QString::fromStdString(title));
    };
    // Clears the enclosing window's warningAlert, so that window no longer asks before closing.
    // Does nothing when the top-level window is not a Window.
    screen.disableCloseWarning = [self] {
        if (self)
            if (auto* w = qobject_cast<Window*>(self->window()))
                w->warningAlert = false;
    };
    screen.openTutorial = [self](ChecksFlow::Tutorial tutorial) {
        if (self && self->handOver_.openTutorial)
            self->handOver_.openTutorial(self, tutorial);
    };
    screen.showDashboard = [self] {
        if (self && self->handOver_.showDashboard)
            self->handOver_.showDashboard(self);
    };
    flow_ = std::make_unique<ChecksFlow>(services.flowParts(), std::move(screen));
    // appeared can fire each time the screen is shown; started_ makes the flow start only on the
    // first.
    connect(this, &ExamWindow::appeared, this, [this] {
        if (started_)
            return;
        started_ = true;
        flow_->start();
    });
}

FaceIDScaningVC::~FaceIDScaningVC() = default;

QWidget* FaceIDScaningVC::panelFor(ChecksFlow::Panel panel)
{
    using P = ChecksFlow::Panel;
    // Each panel is made on first use and cached in its member pointer, so the connections below
    // are made only once per panel.
    switch (panel) {
    case P::none: return nullptr;
    case P::faceAndId:
    case P::faceOnly: {
        const bool withId = panel == P::faceAndId;
        // A reference to the member pointer, so creating the view here fills faceAndIdView or
        // faceView directly.
        ScaningView*& view = withId ? faceAndIdView : faceView;
        if (!view) {
            view = new ScaningView(withId, panelHost_);
            connect(view->buttonFaceScan, &QAbstractButton::clicked, this, &FaceIDScaningVC::didTappedFaceScan);
            connect(view->buttonContinue, &QAbstractButton::clicked, this, [this, view] {
                // Only the face-and-ID view has an ID field; the face-only view passes an empty
                // string.
                flow_->didTapContinue(view->idNumber ? view->idNumber->text().toStdString() : std::string());
            });
            if (withId) {
                connect(view->buttonBrowseFiles, &QAbstractButton::clicked, this, &FaceIDScaningVC::didTappedBrowseFiles);
                // Pressing Return in the ID field clicks Continue, so it follows that button's
                // enabled state.
                connect(view->idNumber, &QLineEdit::returnPressed, view->buttonContinue, &QAbstractButton::click);
            }
        }
        return view;
    }
    case P::faceIdError:
        if (!errorView) {
            errorView = new FaceIDScanningErrorView(panelHost_);
            connect(errorView->backButton, &QAbstractButton::clicked, this, [this] { flow_->didTapBack(); });
        }
        return errorView;
    case P::audioError:
        if (!audioErrorView) {
            audioErrorView = new AudioTestingErrorView(panelHost_);
            connect(audioErrorView->buttonRepeatTest, &QAbstractButton::clicked, this, [this] { flow_->processAudioTest(); });
            connect(audioErrorView->buttonSendRequest, &QAbstractButton::clicked, this, [this] { flow_->didTapSendRequest(); });
        }
        return audioErrorView;
    case P::mobileError:
        if (!mobileErrorView) {
            mobileErrorView = new MobileTestingErrorView(panelHost_);
            connect(mobileErrorView->buttonRepeat, &QAbstractButton::clicked, this, [this] { flow_->processMobileTest(); });
            connect(mobileErrorView->buttonSendRequest, &QAbstractButton::clicked, this, [this] { flow_->didTapSendMobileRequest(); });
        }
        return mobileErrorView;
    // The three request states share one view; showPanel sets its mode from the panel kind.
    case P::requestOffer:
    case P::requestWaiting:
    case P::requestRefused:
        if (!requestView) {
            requestView = new SendRequestView(panelHost_);
            connect(requestView->buttonSendRequest, &QAbstractButton::clicked, this, [this] { flow_->didTapSendRequest(); });
        }
        return requestView;
    }
    // Reached only for an enum value that no case covers.
    return nullptr;
}

void FaceIDScaningVC::showPanel(const ChecksFlow::PanelContent& content)
{
    using P = ChecksFlow::Panel;
    QWidget* next = panelFor(content.panel);
    // The previous panel is hidden only when it differs, so showing the same panel again does not
    // make it flicker.
    if (current_ && current_ != next)
        current_->hide();
    if (next) {
        auto* host = static_cast<QVBoxLayout*>(panelHost_->layout());
        // A cached panel is inserted into the layout only once; later calls only show it again.
        if (host->indexOf(next) < 0)
            host->insertWidget(1, next, 10);
        if (content.panel == P::faceAndId)
            faceAndIdView->showIdNumber(content.showIdNumber);
        if (content.panel == P::audioError) {
            audioErrorView->labelError->setText(QString::fromStdString(content.message));
            audioErrorView->labelError->setAccessibleName(QString::fromStdString(content.message));
            // Re-enabled on each showing, so a new audio failure can be reported even after an
            // earlier request disabled the button.
            audioErrorView->buttonSendRequest->setEnabled(true);
        }
        if (requestView && next == requestView) {
            // requestOffer maps to offer and requestWaiting to waiting; every other panel that
            // reaches here maps to refused.
            const auto mode = content.panel == P::requestOffer     ? SendRequestView::Mode::offer
                              : content.panel == P::requestWaiting ? SendRequestView::Mode::waiting
                                                                   : SendRequestView::Mode::refused;
            requestView->setMode(mode, QString::fromStdString(content.title), QString::fromStdString(content.message));
            requestView->buttonSendRequest->setEnabled(content.buttonEnabled);
        }
        next->show();
        // Focus goes to the panel's first control, so Return and Tab work at once.
        for (QWidget* child : next->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(next) && child->isEnabled()) {
                child->setFocus();
                break;
            }
        }
    }
    // For Panel::none, current_ becomes null, and panelShown reports null while only the status
    // line is visible.
    current_ = next;
    emit panelShown(next);
}

void FaceIDScaningVC::didTappedFaceScan()
{
    QPointer<FaceIDScaningVC> self(this);
    ScanImageVC::Delegate delegate;
    // The captured picture is shown in both scan views before the flow checks it, so it is visible
    // whichever view is current.
    delegate.didScan = [self](const Image& image, const std::optional<Image>& face) {
        if (!self)
            return;
        for (ScaningView* v : {self->faceAndIdView, self->faceView})
            if (v)
                v->imageViewFace->setPicture(toQImage(image));
        self->flow_->didScan(image, face);
    };
    delegate.didChooseNoCamera = [self] {
        if (self)
            self->flow_->didChooseNoCamera();
    };
    delegate.didCancel = [self] {
        if (self)
            self->flow_->scanCancelled();
    };
    // open reuses the scan window stored in the services and replaces its delegate, so only these
    // latest callbacks receive its result.
    ScanImageVC::open(services_, std::move(delegate), this);
}

void FaceIDScaningVC::didTappedBrowseFiles()
{
    // With a test answerer set, the dialog is skipped and the answer is handled synchronously.
    if (fileAnswerer) {
        if (auto file = fileAnswerer())
            chosenIdFile(*file);
        return;
    }
    // A sheet of the check window: window-modal, never blocking the other windows.
    auto* dialog = new QFileDialog(window());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    dialog->setOption(QFileDialog::ReadOnly, true);
    dialog->setNameFilter(QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.webp *.tif *.tiff)"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Select ID card"));
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to the home folder when the platform reports no downloads location.
    dialog->setDirectory(downloads.isEmpty() ? QDir::homePath() : downloads);
    // The dialog deletes itself when closed. fileSelected fires only when a file is accepted, so
    // cancelling leaves the ID choice unchanged.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<FaceIDScaningVC> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self)
            self->chosenIdFile(file);
    });
    dialog->open();
}

void FaceIDScaningVC::chosenIdFile(const QString& file)
{
    // imread gives an empty image for an unreadable or non-image file; the flow then gets an empty
    // optional, and the card preview is cleared.
    const Image picture = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    std::optional<Image> chosen;
    if (!picture.empty())
        chosen = picture;
    if (faceAndIdView)
        faceAndIdView->imageViewIdCard->setPicture(toQImage(picture));
    flow_->didChooseId(chosen);
}

} // namespace veyla::desktop
