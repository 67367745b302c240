#pragma once

#include <QLabel>

namespace veyla::desktop {

// A label with the kit's defaults: black text, no background, left aligned, system font 13,
// word wrapping. Always plain text: what it shows may come from a server or a link.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text = {}, QWidget* parent = nullptr);
};

} // namespace veyla::desktop
