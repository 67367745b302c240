/*
 * Evaluates arithmetic text by recursive descent, one method per precedence level. Expression
 * handles an optional leading minus and "+" or "-", term handles "*" and "/", and power handles
 * "**". Primary reads a number, a parenthesised group or "sqrt(...)". Every group re-enters
 * expression, which counts nesting, and parse fails on any text left after the top expression.
 */
#include "calculator/Expression.h"

#include "model/AppError.h"

#include <charconv>
#include <cmath>
#include <string>

namespace veyla::calculator {

namespace {

// Recursive descent over the text; nesting is bounded so odd input cannot exhaust the stack.
class Parser {
public:
    // Holds only a view of the text, so the string must outlive the parser; evaluateExpression
    // uses it within one call.
    explicit Parser(std::string_view text) : text_(text) {}

    double parse()
    {
        const double value = expression();
        skipSpaces();
        if (pos_ < text_.size())
            fail("unexpected \"" + std::string(1, text_[pos_]) + "\"");
        return value;
    }

private:
    static constexpr int maxDepth = 64;

    [[noreturn]] void fail(const std::string& what) const
    {
        // Positions in the message count from 1.
        throw AppError::custom(what + " at position " + std::to_string(pos_ + 1) + " of \"" + std::string(text_) + "\"");
    }

    void skipSpaces()
    {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }

    bool take(std::string_view token)
    {
        skipSpaces();
        if (text_.substr(pos_, token.size()) != token)
            return false;
        pos_ += token.size();
        return true;
    }

    double expression()
    {
        // Only expression calls are counted and each "(" or "sqrt(" adds one; the top level is
        // depth 1, so 63 nested groups parse and a 64th fails.
        if (++depth_ > maxDepth)
            fail("too deeply nested");
        const bool negative = take("-");
        double value = term();
        if (negative)
            value = -value;
        for (;;) {
            if (take("+"))
                value += term();
            else if (take("-"))
                value -= term();
            else
                break;
        }
        --depth_;
        return value;
    }

    double term()
    {
        double value = power();
        for (;;) {
            skipSpaces();
            // Stops before "**" so "*" never takes its first character.
            if (text_.substr(pos_, 2) == "**")
                break;
            if (take("*"))
                value *= power();
            else if (take("/"))
                value /= power();
            else
                break;
        }
        return value;
    }

    double power()
    {
        double value = primary();
        // Powers chain left to right: "2**3**2" is (2**3)**2, which is 64.
        while (take("**"))
            value = std::pow(value, primary());
        return value;
    }

    double primary()
    {
        skipSpaces();
        if (take("sqrt")) {
            if (!take("("))
                fail("\"sqrt\" needs \"(\"");
            const double inner = group();
            // A negative radicand gives NaN, not an error.
            return std::sqrt(inner);
        }
        if (take("("))
            return group();
        return number();
    }

    double group()
    {
        const double value = expression();
        if (!take(")"))
            fail(pos_ < text_.size() ? "expected \")\" before \"" + std::string(1, text_[pos_]) + "\"" : "missing \")\"");
        return value;
    }

    double number()
    {
        const std::size_t start = pos_;
        std::size_t digits = 0;
        bool point = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c >= '0' && c <= '9') {
                ++digits;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
            ++pos_;
        }
        if (digits == 0) {
            // Rewinds so the error names the character where a number should start.
            pos_ = start;
            if (pos_ >= text_.size())
                fail("a number is missing");
            fail("expected a number, not \"" + std::string(1, text_[pos_]) + "\"");
        }
        std::string digitsOnly(text_.substr(start, pos_ - start));
        // A leading point gets a zero: ".5" is parsed as "0.5".
        if (digitsOnly.front() == '.')
            digitsOnly.insert(0, "0");
        double value = 0;
        const auto [end, ec] = std::from_chars(digitsOnly.data(), digitsOnly.data() + digitsOnly.size(), value);
        // A literal too large for a double, such as a run of 400 nines, reads as infinity instead
        // of failing.
        if (ec == std::errc::result_out_of_range)
            return HUGE_VAL;
        if (ec != std::errc() || end != digitsOnly.data() + digitsOnly.size())
            fail("malformed number");
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace

double evaluateExpression(std::string_view text)
{
    return Parser(text).parse();
}

} // namespace veyla::calculator
