#include "browser/ThemeIcon.h"

#include <QApplication>

namespace veyla::desktop {

void useDefaultIconTheme()
{
    static const bool themed = [] {
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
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
