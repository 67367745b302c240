/*
 * Edits the calculator's code-point display key by key and evaluates it on answer. Each key method
 * changes display_ only by its own rule, so the display stays close to a valid expression. Answer
 * hands the text to evaluate, which turns it into tokens and writes them as an arithmetic string
 * for evaluateExpression. The formatted result goes on the display and the whole calculation on
 * the history line. Memory keys work on lastResult_, the last finite result.
 */
#include "calculator/Calculator.h"

#include "calculator/Expression.h"
#include "model/AppError.h"
#include "model/Utf8.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace veyla::calculator {

namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Spaces and tabs always count; line breaks, including the Unicode line and paragraph separators,
// count only when lineEnds is set.
bool isSpace(char32_t c, bool lineEnds)
{
    if (c == U' ' || c == U'\t')
        return true;
    return lineEnds && (c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029');
}

std::u32string trimmed(const std::u32string& text, bool lineEnds)
{
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && isSpace(text[start], lineEnds))
        ++start;
    while (end > start && isSpace(text[end - 1], lineEnds))
        --end;
    return text.substr(start, end - start);
}

bool isOperatorSign(char32_t c) { return c == U'+' || c == U'-' || c == U'x' || c == U'*' || c == U'/'; }

struct Token {
    std::string text;
    bool isOperator = false;
};

} // namespace

std::string formatResult(double value)
{
    if (std::isnan(value))
        return std::string(Calculator::notANumber);
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    const bool whole = std::trunc(value) == value;
    if (value == 0)
        value = 0; // no "-0"
    // Fixed notation of the largest double has 309 integer digits, so 400 characters hold it with
    // a sign and two decimals.
    char buffer[400];
    // Whole values print with no decimals and others with two: 7 gives "7", 2.5 gives "2.50".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, whole ? 0 : 2);
    if (ec != std::errc())
        return std::string(Calculator::notANumber);
    std::string text(buffer, end);
    if (text == "-0" || text == "-0.00") // a tiny negative value rounds to zero
        text.erase(0, 1);
    return text;
}

// A sign alone, "." or "-." has no digit and is rejected; "5." and ".5" pass.
bool isDecimalNumber(std::u32string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == U'-' || text[i] == U'+'))
        ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i]))
            ++digits;
        else if (text[i] == U'.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0;
}

std::string Calculator::display() const { return utf8Encoded(display_); }
std::string Calculator::history() const { return utf8Encoded(history_); }

void Calculator::setDisplay(std::string_view text) { display_ = codePoints(text); }

// Shared by the number and memory-read keys, so a recalled value also gets an "x" after a squared
// sign: "3²" then 4 gives "3²x4".
void Calculator::appendByNumberRule(const std::u32string& title)
{
    if (!display_.empty() && display_.back() == squared)
        display_ += U'x'; // a digit never follows the squared sign directly
    display_ += title;
}

void Calculator::number(std::string_view title) { appendByNumberRule(codePoints(title)); }

void Calculator::decimal()
{
    if (display_.empty()) {
        display_ = U".";
        return;
    }
    bool passedDigit = false;
    // Walks back from the end over the current number. A point or squared sign already in it
    // blocks a second point, and so does an operator or root with no digit after it: "12+3" gets
    // "12+3." but "12+" is left alone.
    for (std::size_t i = display_.size(); i-- > 0;) {
        const char32_t c = display_[i];
        if (c == U'.' || c == squared)
            return;
        if (isDigit(c)) {
            passedDigit = true;
            continue;
        }
        if (!passedDigit)
            return; // right after an operator or a root
        break;
    }
    display_ += U'.';
}

bool Calculator::operand(std::string_view title)
{
    const std::u32string points = codePoints(title);
    if (points.empty())
        return false;
    const char32_t c = points.front();
    const std::u32string text = trimmed(display_, true);
    // The display is trimmed only for this test and the sign goes onto the untrimmed display_. An
    // empty display takes only a leading minus; otherwise an operator follows only a digit or
    // squared sign, so "5+" ignores a second operator. Both cases still return true.
    if (text.empty()) {
        if (c == U'-')
            display_ += c;
        return true;
    }
    if (isDigit(text.back()) || text.back() == squared)
        display_ += c;
    return true;
}

void Calculator::square()
{
    if (!display_.empty() && isDigit(display_.back()))
        display_ += squared;
}

void Calculator::squareRoot()
{
    const std::u32string text = trimmed(display_, false);
    // An empty or plain-number display gets the root in front: "9" becomes "√9" and "-2" becomes
    // "√-2".
    if (text.empty() || isDecimalNumber(text)) {
        display_ = root + text;
        return;
    }
    // Otherwise scans back over the last number's digits, points and squared signs and puts the
    // root before them: "12+34" becomes "12+√34". A display that is one number with a squared
    // sign, such as "3²", scans to the start and is left unchanged.
    std::size_t i = text.size();
    while (i > 0) {
        const char32_t c = text[i - 1];
        if (c == root)
            return; // a number takes one root at most
        if (isDigit(c) || c == U'.' || c == squared) {
            --i;
            continue;
        }
        break;
    }
    if (i == 0)
        return;
    display_ = text.substr(0, i) + root + text.substr(i);
}

void Calculator::divideByX() { display_ = U"1/" + display_; }

void Calculator::plusOrMinus()
{
    if (display_.empty())
        return;
    if (display_.front() == U'-')
        display_.erase(0, 1);
    else
        display_.insert(display_.begin(), U'-');
}

void Calculator::backSpace()
{
    if (!display_.empty())
        display_.pop_back();
}

void Calculator::clear() { display_.clear(); }

void Calculator::clearAll()
{
    display_.clear();
    history_.clear();
}

// A lone number has nothing to compute, so it is neither evaluated nor put on the history line.
void Calculator::answer()
{
    const std::u32string text = trimmed(display_, true);
    if (text.empty() || isDecimalNumber(text))
        return;
    evaluate(text);
}

void Calculator::memoryClear() { memory_ = 0; }
void Calculator::memoryStore() { memory_ = lastResult_; }
void Calculator::memoryAdd() { memory_ += lastResult_; }
void Calculator::memoryRead() { appendByNumberRule(codePoints(formatResult(memory_))); }

void Calculator::evaluate(std::u32string e)
{
    // A root with no number after it ("5+√") is an unfinished key, dropped like a trailing operator.
    while (!e.empty() && e.back() == root)
        e.pop_back();

    // Worked example: "√9+3²" gives the tokens "sqrt(9.0)", "+", "3", "**", "2", written as
    // "sqrt(9.0)+3**2", which evaluates to 12.
    std::vector<Token> tokens;
    std::string n;
    bool rootPending = false;
    bool malformed = false;
    auto addNumber = [&] {
        if (n.empty())
            return;
        if (n.find('.') == std::string::npos)
            n += ".0"; // never integer division
        tokens.push_back({rootPending ? "sqrt(" + n + ")" : n, false});
        rootPending = false;
        n.clear();
    };
    for (const char32_t c : e) {
        if (isDigit(c) || c == U'.') {
            n += static_cast<char>(c);
        } else if (c == squared) {
            if (rootPending) {
                // A squared number under a root keeps the root around the whole power, as in
                // "sqrt(4 ** 2)".
                tokens.push_back({"sqrt(" + n + " ** 2)", false});
                rootPending = false;
            } else {
                tokens.push_back({n, false});
                tokens.push_back({"**", true});
                tokens.push_back({"2", false});
            }
            n.clear();
        } else if (c == root) {
            rootPending = true;
        } else {
            // "√-2.5" would otherwise read as minus the root of 2.5.
            if (rootPending && n.empty())
                malformed = true;
            // Only operator keys put other characters in; anything else came from a
            // recalled value ("inf").
            if (!isOperatorSign(c))
                malformed = true;
            addNumber();
            tokens.push_back({c == U'x' ? "*" : utf8Encoded(std::u32string(1, c)), true});
        }
    }
    addNumber();
    if (tokens.empty())
        return;

    const Token& last = tokens.back();
    // A lone "." is no number yet: it goes like a trailing operator.
    const bool noDigit = last.text.find_first_of("0123456789") == std::string::npos;
    // A trailing operator or lone point is dropped from both the tokens and e: "5+3-" is evaluated
    // as "5.0+3.0" and recorded as "5+3 = 8", while "5+" leaves one token and stops.
    if ((last.isOperator || noDigit) && !malformed) {
        tokens.pop_back();
        e.pop_back();
        if (tokens.size() < 2)
            return;
    } else if (last.text.find("sqrt") == std::string::npos && isDecimalNumber(codePoints(last.text)) && tokens.size() < 2) {
        // A single plain number has nothing to apply, so nothing is evaluated; a lone root token
        // such as "sqrt(9.0)" still is.
        return;
    }

    std::string x;
    for (const auto& t : tokens)
        x += t.text;
    // Starting from NaN means a malformed or thrown evaluation shows "not a number".
    double result = std::nan("");
    try {
        if (!malformed)
            result = evaluateExpression(x);
    } catch (const AppError&) {
        // Malformed text the keys let through ("1.52.50", "1/-5", a recalled "inf"): not a number.
    }
    const std::string f = formatResult(result);
    // A non-finite result leaves the typed display in place and resets lastResult_ to 0, so the
    // memory keys do not pick it up; the history line still records it.
    if (std::isfinite(result)) {
        lastResult_ = result;
        display_ = codePoints(f);
    } else {
        lastResult_ = 0;
    }
    history_ = e + U" = " + codePoints(f);
}

} // namespace veyla::calculator
