#pragma once

#include "kit/Window.h"

#ifndef Q_MOC_RUN
#include "calculator/Calculator.h"
#endif

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace veyla::desktop {

// The pocket calculator of the restricted browser: a keypad over the core's Calculator.
// One per process: its window is made on first use and only hidden by closing, so the
// display, history line and memory survive closing and reopening.
class CalculatorVC : public QWidget, public WindowDelegate {
public:
    // The toolbar button: makes the window on first use, then shows it and brings it to the front.
    static Window* open();
    // The process's calculator window, if it was opened.
    static Window* window();

    explicit CalculatorVC(QWidget* parent = nullptr);

    bool windowCanClose(Window*) override { return true; }

    calculator::Calculator& calculator() { return calc_; }
    QLabel* labelText() const { return labelText_; }
    QLabel* labelHistory() const { return labelHistory_; }
    // The key with this accessible name ("7", "divide", "equals", "memory recall", ...).
    QPushButton* key(const QString& accessibleName) const { return keys_.value(accessibleName); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* addKey(const QString& title, const QString& accessibleName, std::function<void(const QString&)> action);
    void operatorKey(const QString& title);
    void refresh();

    calculator::Calculator calc_;
    QLabel* labelHistory_ = nullptr;
    QLabel* labelText_ = nullptr;
    QHash<QString, QPushButton*> keys_;
};

} // namespace veyla::desktop
