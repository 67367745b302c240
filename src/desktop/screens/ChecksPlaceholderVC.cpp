/*
 * Puts one bold, centred word between two equal stretches in the exam window's body, so it sits in
 * the middle of the space above the link strip, and sets the screen's identifier.
 */
#include "screens/ChecksPlaceholderVC.h"

#include "kit/Fonts.h"
#include "kit/Label.h"

#include <QVBoxLayout>

namespace veyla::desktop {

ChecksPlaceholderVC::ChecksPlaceholderVC(QWidget* parent) : ExamWindow(parent)
{
    identifier = QStringLiteral("checks");
    auto* label = new Label(QStringLiteral("checks"), this);
    label->setFont(Fonts::application(Fonts::Weight::bold, 22));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QStringLiteral("checks"));
    body()->addStretch(1);
    body()->addWidget(label);
    body()->addStretch(1);
}

} // namespace veyla::desktop
