/*
 * Reuses the splash layout, hides its welcome and information labels, and inserts a title, a
 * bordered notice box, a Continue button and a busy indicator above the body's last item. The
 * decisions belong to a GoodLuckFlow built from the client's response, two retrying requests, a
 * profile-picture download and the entry-check steps. The flow reaches this screen only through
 * the Screen callbacks. Each callback holds a QPointer and does nothing once the screen has been
 * deleted, so late client replies cannot touch freed widgets. Continue goes straight to the flow.
 */
#include "screens/GoodLuckExamVC.h"

#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "shell/Client.h"

#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace veyla::desktop {

GoodLuckExamVC::GoodLuckExamVC(Client& client, QWidget* parent) : SplashVC(std::nullopt, parent)
{
    identifier = QStringLiteral("goodluckexam");
    labelWelcomeMessage->hide();
    labelInformation->hide();

    progressBar = makeBusyIndicator(this, 100);

    labelTitle = new Label(QStringLiteral("Good Luck in your Exam!"), this);
    labelTitle->setFont(Fonts::application(Fonts::Weight::bold, 11));
    labelTitle->setAlignment(Qt::AlignCenter);
    labelTitle->setAccessibleName(labelTitle->text());

    containerView = new QWidget(this);
    containerView->setObjectName(QStringLiteral("goodLuckBox"));
    containerView->setStyleSheet(QStringLiteral("#goodLuckBox { background: white; border: 1px solid rgb(127, 127, 127); }"));
    auto* box = new QVBoxLayout(containerView);
    box->setContentsMargins(2, 2, 2, 2);
    paragraphLabel = new Label(QString(), containerView);
    paragraphLabel->setAlignment(Qt::AlignCenter);
    // Two sizes in one text: drawn as two labels would break the centring, so the text is
    // the fixed paragraph (no outside text) in one label with the body size.
    paragraphLabel->setTextFormat(Qt::PlainText);
    paragraphLabel->setText(QStringLiteral("Please close all running programs except Veyla\n\n"
                                           "This exam is monitored using a proctoring software that is only active during the exam to  "
                                           "ensure academic integrity. The privacy of the student\u2019s data, and the safety of his/her "
                                           "computer are fully guaranteed. During the exam, the software only monitors and records your "
                                           "screen, device\u2019s camera and microphone activities. The monitoring is done only during the "
                                           "exam duration. After the end of the exam, your activities will not be monitored, and the "
                                           "software can be uninstalled from your device."));
    paragraphLabel->setFont(Fonts::application(Fonts::Weight::regular, 11));
    QPalette nearBlack = paragraphLabel->palette();
    nearBlack.setColor(QPalette::WindowText, QColor(4, 4, 4));
    paragraphLabel->setPalette(nearBlack);
    paragraphLabel->setAccessibleName(QStringLiteral("Exam notice"));
    box->addWidget(paragraphLabel);

    continueButton = Button::fromDescription(QStringLiteral("Continue"), 44, this);
    continueButton->setFixedWidth(180);

    // Every insert uses the same index, so each new item lands above the one before it. The final
    // order is: spacing 16, title, spacing 8, notice box, spacing 12, Continue, progress bar, then
    // the body's original last item.
    const int at = body()->count() - 1;
    body()->insertWidget(at, progressBar, 0, Qt::AlignHCenter);
    body()->insertWidget(at, continueButton, 0, Qt::AlignHCenter);
    body()->insertSpacing(at, 12);
    body()->insertWidget(at, containerView);
    body()->insertSpacing(at, 8);
    body()->insertWidget(at, labelTitle);
    body()->insertSpacing(at, 16);
    // Focus given to the screen is passed on to Continue.
    setFocusProxy(continueButton);

    QPointer<GoodLuckExamVC> self(this);
    GoodLuckFlow::Parts parts{client.response(),
                              [&client](std::function<void(const Json&)> done) { client.sendRetrying(Router::Session::teamURL, std::move(done)); },
                              [&client] { client.sendRetrying(Router::Session::receivedExamStart, nullptr); },
                              [&client] { client.network().downloadProfilePicture(nullptr); }, client.checkEntrySteps(this)};
    GoodLuckFlow::Screen screen;
    // Busy leaves only the progress bar visible. idle hides just the bar and leaves the title, box
    // and button hidden as busy left them.
    screen.busy = [self] {
        if (!self)
            return;
        for (QWidget* w : std::initializer_list<QWidget*>{self->continueButton, self->labelTitle, self->containerView})
            w->hide();
        self->progressBar->show();
    };
    screen.idle = [self] {
        if (self)
            self->progressBar->hide();
    };
    screen.alert = [self](const std::string& message) {
        if (self)
            AlertSheet::alert(self, QString::fromStdString(message));
    };
    screen.setContinueEnabled = [self](bool on) {
        if (self)
            self->continueButton->setEnabled(on);
    };
    // These capture the client by reference, so the client must outlive the flow this screen owns.
    // handOver passes the guarded pointer, which reads null once the screen is deleted.
    screen.showPairing = [&client] { client.showPairing(); };
    screen.handOver = [self, &client] { client.handOverToChecks(self); };
    flow_ = std::make_unique<GoodLuckFlow>(std::move(parts), std::move(screen));
    connect(continueButton, &FlatButton::clicked, this, &GoodLuckExamVC::didTappedContinue);
}

GoodLuckExamVC::~GoodLuckExamVC() = default;

void GoodLuckExamVC::didTappedContinue()
{
    // Whether a tap leads anywhere is left to the flow, which also sets the button's enabled state
    // through setContinueEnabled.
    flow_->didTappedContinue();
}

} // namespace veyla::desktop
