#pragma once

class QLabel;
class QString;
class QVBoxLayout;

namespace veyla::desktop {

class Button;
class ExamWindow;

// The layout the small message windows share: a plain-text label over an OK button that
// closes the window (Return presses it).
struct SideWindowLayout {
    struct Parts {
        QVBoxLayout* column; // for the screen's body
        QLabel* label;
        Button* ok;
    };
    static Parts messageWithOk(ExamWindow* screen, const QString& labelName);
};

} // namespace veyla::desktop
