#include "browser/ThemeIcon.h"

#include <QApplication>

namespace veyla::desktop {

void useDefaultIconTheme()
{
    static const bool themed = [] {
        // The theme, not only the fallback: a fallback set after the first look-up is not
        // asked again.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)themed;
}

QIcon themeIcon(const QStringList& names, QStyle::StandardPixmap fallback)
{
    useDefaultIconTheme();
    for (const QString& name : names) {
        QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull() && !icon.availableSizes().isEmpty())
            return icon;
    }
    return QApplication::style()->standardIcon(fallback);
}

} // namespace veyla::desktop
