/*
 * A calculator panel: a history label, a display and a grid of buttons. Each button runs an action
 * on calc_, then refresh shows calc_'s display and history. Buttons are stored in keys_ by
 * accessible name, and keyPressEvent presses the same buttons by name. open keeps one window for
 * the process in a static QPointer, creating it on the first call and showing it again later.
 */
#include "calculator/CalculatorVC.h"

#include "kit/AlertSheet.h"
#include "kit/StandardWindow.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veyla::desktop {

namespace {

QPointer<Window>& calculatorWindow()
{
    // The QPointer becomes null if the window is ever deleted, and open then creates a new one.
    static QPointer<Window> window;
    return window;
}

} // namespace

Window* CalculatorVC::window() { return calculatorWindow(); }

Window* CalculatorVC::open()
{
    QPointer<Window>& kept = calculatorWindow();
    if (!kept) {
        kept = StandardWindow::open(new CalculatorVC, QSize(704, 512));
        kept->setWindowTitle(QStringLiteral("Calculator"));
        // Closing only hides it: the calculator lives as long as the process.
        kept->setAttribute(Qt::WA_DeleteOnClose, false);
    } else {
        kept->show();
    }
    kept->raise();
    kept->activateWindow();
    // The panel takes the focus so that typed keys reach keyPressEvent.
    if (kept->content())
        kept->content()->setFocus();
    return kept;
}

CalculatorVC::CalculatorVC(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Calculator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);

    labelHistory_ = new QLabel(this);
    labelHistory_->setTextFormat(Qt::PlainText);
    labelHistory_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelHistory_->setAccessibleName(QStringLiteral("history"));
    labelHistory_->setStyleSheet(QStringLiteral("color: #666; font-size: 16px;"));
    labelText_ = new QLabel(this);
    labelText_->setTextFormat(Qt::PlainText);
    labelText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelText_->setAccessibleName(QStringLiteral("display"));
    labelText_->setStyleSheet(QStringLiteral("font-size: 32px; padding: 4px; border: 1px solid #ccc; background: white;"));
    labelText_->setMinimumHeight(56);
    layout->addWidget(labelHistory_);
    layout->addWidget(labelText_);

    auto* grid = new QGridLayout;
    layout->addLayout(grid, 1);
    // Digit keys pass their own text to calc_.number.
    auto number = [this](const QString& t) { calc_.number(t.toStdString()); };
    struct Key {
        const char* title;
        const char* name;
        std::function<void(const QString&)> action;
    };
    // Each inner vector is a grid row and each entry's position is its column; rows of four keys
    // leave column 4 empty.
    const std::vector<std::vector<Key>> rows = {
        {{"MC", "memory clear", [this](const QString&) { calc_.memoryClear(); }},
         {"MR", "memory recall", [this](const QString&) { calc_.memoryRead(); }},
         {"M+", "memory add", [this](const QString&) { calc_.memoryAdd(); }},
         {"MS", "memory store", [this](const QString&) { calc_.memoryStore(); }},
         {"AC", "clear all", [this](const QString&) { calc_.clearAll(); }}},
        {{"x²", "square", [this](const QString&) { calc_.square(); }},
         {"√", "square root", [this](const QString&) { calc_.squareRoot(); }},
         {"1/x", "one over x", [this](const QString&) { calc_.divideByX(); }},
         {"±", "plus or minus", [this](const QString&) { calc_.plusOrMinus(); }},
         {"C", "clear", [this](const QString&) { calc_.clear(); }}},
        {{"7", "7", number}, {"8", "8", number}, {"9", "9", number},
         {"/", "divide", [this](const QString& t) { operatorKey(t); }},
         {"⌫", "backspace", [this](const QString&) { calc_.backSpace(); }}},
        {{"4", "4", number}, {"5", "5", number}, {"6", "6", number},
         {"x", "multiply", [this](const QString& t) { operatorKey(t); }}},
        {{"1", "1", number}, {"2", "2", number}, {"3", "3", number},
         {"-", "subtract", [this](const QString& t) { operatorKey(t); }}},
        {{"0", "0", number}, {".", "decimal point", [this](const QString&) { calc_.decimal(); }},
         {"=", "equals", [this](const QString&) { calc_.answer(); }},
         {"+", "add", [this](const QString& t) { operatorKey(t); }}},
    };
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
            const Key& k = rows[r][c];
            // Titles such as "x²" and "√" are UTF-8 literals, hence fromUtf8.
            grid->addWidget(addKey(QString::fromUtf8(k.title), QString::fromUtf8(k.name), k.action), r, c);
        }
    refresh();
}

QPushButton* CalculatorVC::addKey(const QString& title, const QString& accessibleName, std::function<void(const QString&)> action)
{
    auto* button = new QPushButton(title, this);
    button->setAccessibleName(accessibleName);
    button->setMinimumSize(64, 40);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    button->setAutoDefault(false);
    // The action gets the button's text, so the operator keys hand "/", "x", "-" and "+" to
    // operatorKey; the display is refreshed after every press.
    connect(button, &QPushButton::clicked, this, [this, button, action] {
        action(button->text());
        refresh();
    });
    // Keyed by accessible name, which keyPressEvent uses; the names here are all unique.
    keys_.insert(accessibleName, button);
    return button;
}

void CalculatorVC::operatorKey(const QString& title)
{
    // A false return from calc_.operand shows an alert and changes nothing here.
    if (!calc_.operand(title.toStdString()))
        AlertSheet::alert(this, QStringLiteral("Unknown operator!"));
}

void CalculatorVC::refresh()
{
    labelText_->setText(QString::fromStdString(calc_.display()));
    labelHistory_->setText(QString::fromStdString(calc_.history()));
}

// Typing works like the keys; Tab walks the keys and Space presses the one with focus.
void CalculatorVC::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // A named button that exists is clicked, which runs its action and refresh; the event is
    // accepted even when no button has that name.
    auto press = [this, event](const QString& name) {
        if (QPushButton* k = keys_.value(name))
            k->click();
        event->accept();
    };
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Return, Enter and = all give "equals".
    case Qt::Key_Equal: return press(QStringLiteral("equals"));
    case Qt::Key_Backspace: return press(QStringLiteral("backspace"));
    case Qt::Key_Delete: return press(QStringLiteral("clear"));
    default: break;
    }
    if (text.size() == 1) {
        const QChar c = text.front();
        // Only ASCII digits match a key; other Unicode digits pass isDigit but have no button.
        if (c.isDigit() && c.unicode() < 128)
            return press(QString(c));
        // Both '*' and 'x' multiply, and both '.' and ',' enter the decimal point.
        static const QHash<QChar, QString> typed = {
            {'+', QStringLiteral("add")},        {'-', QStringLiteral("subtract")},   {'*', QStringLiteral("multiply")},
            {'x', QStringLiteral("multiply")},   {'/', QStringLiteral("divide")},     {'.', QStringLiteral("decimal point")},
            {',', QStringLiteral("decimal point")}, {'^', QStringLiteral("square")}, {'r', QStringLiteral("square root")},
            {'n', QStringLiteral("plus or minus")}, {'i', QStringLiteral("one over x")},
        };
        if (auto it = typed.find(c); it != typed.end())
            return press(*it);
    }
    // Keys not handled above, Tab among them, go to QWidget.
    QWidget::keyPressEvent(event);
}

} // namespace veyla::desktop
