#pragma once

#include "kit/View.h"

#include <QString>

class QVBoxLayout;

namespace veyla::desktop {

// The base of every screen of the main window: its title and identifier, whether it is on
// show, and a bottom strip where the brand link strip goes.
class ExamWindow : public View {
    Q_OBJECT
public:
    enum class State { appeared = 0, disappeard = 1 };

    explicit ExamWindow(QWidget* parent = nullptr);

    QString title = QStringLiteral("Veyla");
    QString identifier;
    State state = State::disappeard;

    // The strip along the bottom (28 high) that the brand link strip fills.
    QWidget* linkStrip() const { return linkStrip_; }

signals:
    void appeared();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    // Where subclasses put their content, above the strip.
    QVBoxLayout* body() const { return body_; }

private:
    QVBoxLayout* body_;
    QWidget* linkStrip_;
};

} // namespace veyla::desktop
