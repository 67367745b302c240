/*
 * Reuses the splash layout to show an error. The welcome and tagline are hidden, and a title and a
 * message in the theme colour are inserted just above the closing stretch.
 */
#include "screens/SystemErrorVC.h"

#include "kit/Fonts.h"
#include "kit/Label.h"

#include <QVBoxLayout>

namespace veyla::desktop {

SystemErrorVC::SystemErrorVC(const QString& t, const QString& m, QWidget* parent) : SplashVC(std::nullopt, parent), errorTitle(t), message(m)
{
    // Hidden labels stay in the column, so the spacings placed around them still take room.
    labelWelcomeMessage->hide();
    labelInformation->hide();
    labelTitle = new Label(errorTitle, this);
    labelTitle->setFont(Fonts::application(Fonts::Weight::regular, 15));
    labelMessage = new Label(message, this);
    labelMessage->setFont(Fonts::application(Fonts::Weight::regular, 14));
    for (QLabel* l : std::initializer_list<QLabel*>{labelTitle, labelMessage}) {
        l->setAlignment(Qt::AlignCenter);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Colors::theme());
        l->setPalette(p);
        l->setAccessibleName(l->text());
    }
    // Under the logo, before the stretch that closes the column.
    const int at = body()->count() - 1;
    // Each insert at the same index pushes the earlier one down. With n items, the final order is
    // spacing at n-1, title at n, message at n+1 and the stretch last.
    body()->insertWidget(at, labelMessage);
    body()->insertWidget(at, labelTitle);
    body()->insertSpacing(at, 24);
}

} // namespace veyla::desktop
