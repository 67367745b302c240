#pragma once

#include <QColor>
#include <QWidget>

class QProgressBar;

namespace veyla::desktop {

// The named colours of the client.
namespace Colors {
QColor background(); // "Background"
QColor theme();      // "Theme": the client's orange
QColor text();       // "TextColor"
} // namespace Colors

// The busy indicator every network wait shows: a bar without a known end.
QProgressBar* makeBusyIndicator(QWidget* parent, int width);

// A view filled with the "Background" colour.
class View : public QWidget {
    Q_OBJECT
public:
    explicit View(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A view with one grey (225/255) line, one pixel high, along its top edge.
class BorderView : public QWidget {
    Q_OBJECT
public:
    explicit BorderView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace veyla::desktop
