#pragma once

#include <string>
#include <string_view>

namespace veyla::calculator {

// The pocket calculator's state and the editing rule of every key. The display is the only
// record of the expression and is kept as code points ("²" and "√" are several bytes in
// UTF-8), so a backspace always removes one whole character.
class Calculator {
public:
    static constexpr char32_t squared = U'\u00B2';
    static constexpr char32_t root = U'\u221A';
    // What an evaluation that cannot give a number (malformed text, a root of a negative
    // number) shows on the history line.
    static constexpr std::string_view notANumber = "not a number";

    std::string display() const;
    std::string history() const;
    const std::u32string& displayText() const { return display_; }
    double memory() const { return memory_; }
    double lastResult() const { return lastResult_; }

    // The display as if it had been typed (tests, and a window restoring its text).
    void setDisplay(std::string_view utf8);

    void number(std::string_view title);
    void decimal();
    // False for a key without a title: the window tells the student "Unknown operator!".
    bool operand(std::string_view title);
    void square();
    void squareRoot();
    void divideByX();
    void plusOrMinus();
    void backSpace();
    void clear();
    void clearAll();
    void answer();
    void memoryClear();
    void memoryStore();
    void memoryAdd();
    void memoryRead();

private:
    void appendByNumberRule(const std::u32string& title);
    void evaluate(std::u32string expression);

    std::u32string display_;
    std::u32string history_;
    double memory_ = 0;
    double lastResult_ = 0;
};

// "%.0f" for a whole number, else two decimals; "inf"/"-inf" for infinite values and
// "not a number" for NaN. Never depends on the process locale.
std::string formatResult(double value);
// "9", "-2.5", "3.50", ".5": an optional sign, digits with at most one point.
bool isDecimalNumber(std::u32string_view text);

} // namespace veyla::calculator
