/*
 * Resolves font names to installed families and builds fonts sized in pixels. make asks familyFor
 * for a family. When none is found it reports the name once through a replaceable reporter and
 * falls back to "Sans Serif". familyFor maps Arial and Helvetica names by prefix to lists of
 * substitutes; any other name must itself be installed.
 */
#include "kit/Fonts.h"

#include <QFontDatabase>
#include <QSet>

#include <iostream>

namespace veyla::desktop {

namespace {

std::function<void(const QString&)>& reporter()
{
    static std::function<void(const QString&)> r = [](const QString& message) { std::cerr << message.toStdString() << std::endl; };
    return r;
}

QFont make(const QString& name, Fonts::Weight weight, qreal size)
{
    QString family = Fonts::familyFor(name);
    if (family.isEmpty()) {
        // Reported once per name: a missing font is the developer's fault, not the student's.
        static QSet<QString> reported;
        if (!reported.contains(name)) {
            reported.insert(name);
            reporter()(Fonts::missingFontMessage(name));
        }
    }
    QFont font(family.isEmpty() ? QStringLiteral("Sans Serif") : family);
    // Sizes are the design's points, one per pixel at the design's scale.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight == Fonts::Weight::bold ? QFont::Bold : QFont::Normal);
    return font;
}

} // namespace

QString Fonts::familyFor(const QString& fontName)
{
    struct Mapping {
        const char* prefix;
        QStringList families;
    };
    static const Mapping mappings[] = {
        {"Arial", {"Liberation Sans", "Arimo"}},
        {"Helvetica", {"TeX Gyre Heros", "Nimbus Sans", "Nimbus Sans L"}},
    };
    const QStringList installed = QFontDatabase::families();
    for (const auto& m : mappings) {
        // A prefix match, so "Arial-BoldMT" and "ArialUnicodeMS" both use the Arial list. The
        // first installed substitute wins; if none is installed the result is empty and the name
        // itself is not tried.
        if (!fontName.startsWith(QLatin1String(m.prefix)))
            continue;
        for (const auto& f : m.families)
            if (installed.contains(f, Qt::CaseInsensitive))
                return f;
        return {};
    }
    // Names without a mapping are used only when installed under that exact family name, ignoring
    // case.
    return installed.contains(fontName, Qt::CaseInsensitive) ? fontName : QString();
}

QString Fonts::missingFontMessage(const QString& fontName)
{
    return QStringLiteral("Developer Error: Font `%1` is not available..").arg(fontName);
}

void Fonts::setReporter(std::function<void(const QString&)> r)
{
    reporter() = std::move(r);
}

QFont Fonts::application(Weight weight, qreal size)
{
    return make(weight == Weight::bold ? QStringLiteral("Arial-BoldMT") : QStringLiteral("ArialUnicodeMS"), weight, size);
}

QFont Fonts::helvetica(Weight weight, qreal size)
{
    return make(weight == Weight::bold ? QStringLiteral("Helvetica Bold") : QStringLiteral("Helvetica"), weight, size);
}

QFont Fonts::system(qreal size, QFont::Weight weight)
{
    // Starts from the application's default font and changes only its pixel size and weight.
    QFont font = QFont();
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

} // namespace veyla::desktop
