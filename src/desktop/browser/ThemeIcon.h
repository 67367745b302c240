#pragma once

#include <QIcon>
#include <QStringList>
#include <QStyle>

namespace veyla::desktop {

// The first icon of the desktop's theme among `names` (Adwaita when no desktop session names
// a theme), else the style's own.
QIcon themeIcon(const QStringList& names, QStyle::StandardPixmap fallback);

// Without a desktop session Qt knows no theme; the freedesktop default one stands in.
void useDefaultIconTheme();

} // namespace veyla::desktop
