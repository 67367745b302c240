/*
 * Builds the start-up screen in the ExamWindow body column, from top to bottom: logo, the running
 * client's version, a welcome headline, a tagline and a busy indicator, then a closing stretch.
 * The optional NewVersion is only stored here. The client reads it when the screen appears, to
 * decide whether the indicator stays visible. SystemErrorVC reuses this layout and relies on the
 * stretch being the column's last item.
 */
#include "screens/SplashVC.h"

#include "kit/AlertSheet.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "storage/GlobalConstants.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace veyla::desktop {

SplashVC::SplashVC(std::optional<NewVersion> v, QWidget* parent) : ExamWindow(parent), version(std::move(v))
{
    imageViewIcon = new QLabel(this);
    imageViewIcon->setPixmap(AlertSheet::logo(100));
    imageViewIcon->setAlignment(Qt::AlignHCenter);
    imageViewIcon->setAccessibleName(QStringLiteral("logo"));
    // Shows the client version after the word "version"; with a client version of 1.2 this reads
    // "version 1.2".
    labelVersion = new Label(QStringLiteral("version ") + QString::fromStdString(GlobalConstants::clientVersion()), this);
    labelVersion->setFont(Fonts::application(Fonts::Weight::regular, 10));
    labelVersion->setAlignment(Qt::AlignCenter);
    labelWelcomeMessage = new Label(QStringLiteral("Welcome to Veyla"), this);
    labelWelcomeMessage->setFont(Fonts::application(Fonts::Weight::bold, 22));
    labelWelcomeMessage->setAlignment(Qt::AlignCenter);
    QPalette theme = labelWelcomeMessage->palette();
    theme.setColor(QPalette::WindowText, Colors::theme());
    labelWelcomeMessage->setPalette(theme);
    labelInformation = new Label(QStringLiteral("A Proctoring System Powered by Artificial Intelligence!"), this);
    labelInformation->setFont(Fonts::application(Fonts::Weight::regular, 16));
    labelInformation->setAlignment(Qt::AlignCenter);
    // Accessible names are copied from the label texts, so they must be set after the texts.
    for (QLabel* l : std::initializer_list<QLabel*>{labelVersion, labelWelcomeMessage, labelInformation})
        l->setAccessibleName(l->text());

    body()->addSpacing(24);
    body()->addWidget(imageViewIcon);
    body()->addSpacing(2);
    body()->addWidget(labelVersion);
    body()->addSpacing(20);
    body()->addWidget(labelWelcomeMessage);
    body()->addSpacing(30);
    body()->addWidget(labelInformation);
    // Created visible; Client::openSplash hides it when a new version is already known.
    progressIndicator = makeBusyIndicator(this, 100);
    body()->addSpacing(24);
    body()->addWidget(progressIndicator, 0, Qt::AlignHCenter);
    // The stretch must stay last: SystemErrorVC inserts its labels by position just before it.
    body()->addStretch(1);
}

} // namespace veyla::desktop
