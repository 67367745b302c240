#pragma once

#include <QFont>
#include <QString>

#include <functional>

namespace veyla::desktop {

// The client's two font families. Arial and Helvetica are not on Linux: they are mapped to
// metric-compatible free families that scripts/setup installs (fonts-liberation2, fonts-texgyre).
class Fonts {
public:
    enum class Weight { regular, bold };

    // "ArialUnicodeMS" / "Arial-BoldMT", as Liberation Sans.
    static QFont application(Weight weight, qreal size);
    static QFont helvetica(Weight weight, qreal size);
    static QFont system(qreal size, QFont::Weight weight = QFont::Normal);

    // The installed family a font name stands for; empty when the mapped family is missing.
    static QString familyFor(const QString& fontName);
    // "Developer Error: Font `NAME` is not available..".
    static QString missingFontMessage(const QString& fontName);
    // Where a missing family is reported; standard error by default (tests catch it).
    static void setReporter(std::function<void(const QString&)> reporter);
};

} // namespace veyla::desktop
