/*
 * Tests the Calculator's keys, answer key, memory and result format, and the expression grammar
 * beneath them. The display is text built from keys, using x for multiply, ² for square and √ for
 * root. answer() evaluates it, shows the formatted result and writes a history line, but keeps the
 * display when the result is not finite or the text does not parse. A seeded random run checks
 * that no key sequence crashes or breaks UTF-8.
 */
#include "calculator/Calculator.h"
#include "calculator/Expression.h"
#include "model/AppError.h"
#include "model/Utf8.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace veyla::calculator;

namespace {

// history is empty when answer() finds nothing to evaluate.
struct AnswerCase {
    const char* display;
    const char* displayAfter;
    const char* history;
};

// The display when the answer key is pressed, and what the calculator shows afterwards.
const AnswerCase answerCases[] = {
    {"7/2", "3.50", "7/2 = 3.50"},
    {"5²x3", "75", "5²x3 = 75"},
    {"2+√9", "5", "2+√9 = 5"},
    {"√9²", "9", "√9² = 9"},
    {"-5+3", "-2", "-5+3 = -2"},
    {"5+3-", "8", "5+3 = 8"},
    {"1+√2.25", "2.50", "1+√2.25 = 2.50"},
    {"5²+1", "26", "5²+1 = 26"},
    {"√9", "3", "√9 = 3"},
    {"2/3", "0.67", "2/3 = 0.67"},
    {"1-1.005", "0.00", "1-1.005 = 0.00"},
    {"2x3+4x5", "26", "2x3+4x5 = 26"},
    {"10-4-3", "3", "10-4-3 = 3"},
    {"8/4/2", "1", "8/4/2 = 1"},
    // A leading minus applies after the power: -5² is -(5²).
    {"-5²", "-25", "-5² = -25"},
    {"-5²+30", "5", "-5²+30 = 5"},
    // Not finite: the display stays.
    {"1/0", "1/0", "1/0 = inf"},
    {"-1/0", "-1/0", "-1/0 = -inf"},
    {"0/0", "0/0", "0/0 = not a number"},
    // Texts the keys can build but the grammar rejects: not a number, the display stays.
    {"1.52.50", "1.52.50", "1.52.50 = not a number"},
    {"5+1.52.50", "5+1.52.50", "5+1.52.50 = not a number"},
    {"1/-5", "1/-5", "1/-5 = not a number"},
    {"5+-3", "5+-3", "5+-3 = not a number"},
    {"5+inf", "5+inf", "5+inf = not a number"},
    {"inf", "inf", "inf = not a number"},
    {"√-2.5", "√-2.5", "√-2.5 = not a number"},
    {"-√4", "-2", "-√4 = -2"},
    {"5+ab", "5+ab", "5+ab = not a number"},
    {"5++3", "5++3", "5++3 = not a number"},
    // Nothing to evaluate: nothing changes.
    {".", ".", ""},
    {"42", "42", ""},
    {"-5", "-5", ""},
    {"3.50", "3.50", ""},
    {"5+", "5+", ""},
    {"√", "√", ""},
    {"5+√", "5+√", ""},
    {"  ", "  ", ""},
};

// Each case starts from a fresh calculator. For example, "5+3-" drops the trailing operator and
// records "5+3 = 8", and a lone number, a trailing operator or a bare root leaves both the display
// and the history untouched.
TEST(Calculator, AnswerKeyOnDisplays)
{
    for (const auto& c : answerCases) {
        SCOPED_TRACE(c.display);
        Calculator calc;
        calc.setDisplay(c.display);
        calc.answer();
        EXPECT_EQ(calc.display(), c.displayAfter);
        EXPECT_EQ(calc.history(), c.history);
    }
}

// After a rejected text lastResult reads 0, not the earlier 3.5, while the display keeps the text.
TEST(Calculator, LastResultFollowsFiniteResultsOnly)
{
    Calculator calc;
    calc.setDisplay("7/2");
    calc.answer();
    EXPECT_EQ(calc.lastResult(), 3.5);
    calc.setDisplay("1/-5");
    calc.answer();
    EXPECT_EQ(calc.lastResult(), 0);
    EXPECT_EQ(calc.display(), "1/-5");
}

struct KeyCase {
    const char* start;
    const char* keys; // one letter per key, see press()
    const char* display;
};

// n<digit> digit, '.', o<op> operator, 's' squared, 'r' root, 'i' 1/x, 'm' plus/minus, 'b' backspace
void press(Calculator& calc, std::string_view keys)
{
    // n and o read the following letter as the key's title, which is why they advance i.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        switch (keys[i]) {
        case 'n': calc.number(std::string(1, keys[++i])); break;
        case '.': calc.decimal(); break;
        case 'o': calc.operand(std::string(1, keys[++i])); break;
        case 's': calc.square(); break;
        case 'r': calc.squareRoot(); break;
        case 'i': calc.divideByX(); break;
        case 'm': calc.plusOrMinus(); break;
        case 'b': calc.backSpace(); break;
        // FAIL() returns only from press, so the calling test still checks the display.
        default: FAIL() << "unknown key " << keys[i];
        }
    }
}

// A digit after ² inserts x ("5²" then 3 gives "5²x3"). On an empty display only minus is
// accepted, to start a negative number. A second point in the same number is ignored. Root goes
// before the last number ("1+2.25" gives "1+√2.25"). Plus/minus toggles a leading minus.
const KeyCase keyCases[] = {
    {"", ".", "."},
    {"", "i", "1/"},
    {"0", "i", "1/0"},
    {"5²", "n3", "5²x3"},
    {"5²", "o+", "5²+"},
    {"5²", "s", "5²"},
    {"5+", "s", "5+"},
    {"", "o+", ""},
    {"", "ox", ""},
    {"", "o-", "-"},
    {"5+", "o-", "5+"},
    {"5.", "o-", "5."},
    {"5√", "o-", "5√"},
    {"1.5", ".", "1.5"},
    {"1.5+2", ".", "1.5+2."},
    {"5+", ".", "5+"},
    {"5²", ".", "5²"},
    {"√", ".", "√"},
    {"12", ".", "12."},
    {"9", "r", "√9"},
    {"-2.5", "r", "√-2.5"},
    {"", "r", "√"},
    {"√9", "r", "√9"},
    {"5²", "r", "5²"},
    {"1+2.25", "r", "1+√2.25"},
    {"5+3", "r", "5+√3"},
    {"5+", "r", "5+√"},
    {"5+3", "m", "-5+3"},
    {"5+3", "mm", "5+3"},
    {"", "m", ""},
    // Backspace takes one whole character, however many bytes it has.
    {"5+√9²", "b", "5+√9"},
    {"5+√9²", "bb", "5+√"},
    {"5+√9²", "bbb", "5+"},
    {"", "b", ""},
};

TEST(Calculator, KeysEditTheDisplay)
{
    for (const auto& c : keyCases) {
        // The trace shows the start display and the key letters, since one test runs every row.
        SCOPED_TRACE(std::string(c.start) + " + " + c.keys);
        Calculator calc;
        calc.setDisplay(c.start);
        press(calc, c.keys);
        EXPECT_EQ(calc.display(), c.display);
    }
}

// An empty title is refused with false; a title starting with "+" adds that sign.
TEST(Calculator, OperatorKeyWithoutTitleIsRefused)
{
    Calculator calc;
    calc.setDisplay("5");
    EXPECT_FALSE(calc.operand(""));
    EXPECT_EQ(calc.display(), "5");
    EXPECT_TRUE(calc.operand("+plus"));
    EXPECT_EQ(calc.display(), "5+");
}

// clear empties only the display; clearAll also drops the history but keeps memory and lastResult,
// both 6 from 2x3.
TEST(Calculator, ClearKeepsHistoryAndClearAllKeepsMemory)
{
    Calculator calc;
    calc.setDisplay("2x3");
    calc.answer();
    calc.memoryStore();
    calc.setDisplay("9");
    calc.clear();
    EXPECT_EQ(calc.display(), "");
    EXPECT_EQ(calc.history(), "2x3 = 6");
    calc.clearAll();
    EXPECT_EQ(calc.history(), "");
    EXPECT_EQ(calc.memory(), 6);
    EXPECT_EQ(calc.lastResult(), 6);
}

// memoryRead appends the stored value with two decimals, so 2/3 is kept in full but shows as 0.67.
// memoryAdd adds lastResult, 2/3, giving 4/3.
TEST(Calculator, MemoryKeys)
{
    Calculator calc;
    calc.setDisplay("5/2");
    calc.answer();
    calc.memoryStore();
    calc.clear();
    calc.memoryRead();
    EXPECT_EQ(calc.display(), "2.50");

    calc.setDisplay("2/3");
    calc.answer();
    calc.memoryStore();
    calc.setDisplay("1+");
    calc.memoryRead();
    EXPECT_EQ(calc.display(), "1+0.67");
    EXPECT_DOUBLE_EQ(calc.memory(), 2.0 / 3.0);
    calc.memoryAdd();
    EXPECT_DOUBLE_EQ(calc.memory(), 4.0 / 3.0);

    // A recalled value after the squared sign brings in the multiplication.
    calc.setDisplay("3²");
    calc.memoryRead();
    EXPECT_EQ(calc.display(), "3²x1.33");

    calc.memoryClear();
    EXPECT_EQ(calc.memory(), 0);
}

// 9 followed by 307 zeros is 9e307, and adding it to memory twice passes the largest double,
// giving infinity. memoryRead writes that as "inf", which the grammar rejects, so the answer fails
// and lastResult returns to 0.
TEST(Calculator, RecalledInfinityIsNotANumber)
{
    Calculator calc;
    calc.setDisplay("9" + std::string(307, '0') + "x1"); // 9e307, finite
    calc.answer();
    calc.memoryAdd();
    calc.memoryAdd(); // 1.8e308: past the largest double
    ASSERT_TRUE(std::isinf(calc.memory()));
    calc.setDisplay("5+");
    calc.memoryRead();
    EXPECT_EQ(calc.display(), "5+inf");
    calc.answer();
    EXPECT_EQ(calc.display(), "5+inf");
    EXPECT_EQ(calc.history(), "5+inf = not a number");
    EXPECT_EQ(calc.lastResult(), 0);
}

// The grammar uses * and ** with sqrt(...). ** groups left to right, so 2**3**2 is (2**3)**2 = 64.
// Division by zero and an overlong literal give infinity and sqrt(-1) gives NaN rather than an
// error.
TEST(Expression, Grammar)
{
    EXPECT_EQ(evaluateExpression("7.0/2.0"), 3.5);
    EXPECT_EQ(evaluateExpression("5**2*3.0"), 75);
    EXPECT_EQ(evaluateExpression("sqrt(9 ** 2)"), 9);
    EXPECT_EQ(evaluateExpression("2**3**2"), 64); // left to right
    EXPECT_EQ(evaluateExpression("-(2+3)*2"), -10);
    EXPECT_EQ(evaluateExpression("(-2)*3"), -6);
    EXPECT_EQ(evaluateExpression(" 1 + 2 * 3 "), 7);
    EXPECT_EQ(evaluateExpression(".5+5."), 5.5);
    EXPECT_TRUE(std::isinf(evaluateExpression("1/0")));
    EXPECT_TRUE(std::isinf(evaluateExpression("1" + std::string(400, '0'))));
    EXPECT_TRUE(std::isnan(evaluateExpression("sqrt(-1)")));
}

TEST(Expression, MalformedTextGivesClearErrors)
{
    // Positions count from 1, so "1+" reports the missing number at 3, just past the end.
    const std::pair<const char*, const char*> cases[] = {
        {"", "a number is missing at position 1"},
        {"1+", "a number is missing at position 3"},
        {"1..2", "unexpected \".\" at position 3"},
        {"1/-5", "expected a number, not \"-\" at position 3"},
        {"(1+2", "missing \")\""},
        {"sqrt 4", "\"sqrt\" needs \"(\""},
        {"2 3", "unexpected \"3\""},
        {"1+x", "expected a number, not \"x\""},
        {"--1", "expected a number, not \"-\""},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            evaluateExpression(text);
            ADD_FAILURE() << "accepted";
        } catch (const veyla::AppError& e) {
            EXPECT_NE(e.text().find(message), std::string::npos) << e.text();
        }
    }
    // Deep nesting is refused instead of running out of stack.
    EXPECT_THROW(evaluateExpression(std::string(100000, '(') + "1"), veyla::AppError);
}

// Non-integers get two decimals and integers none. -0.0 and -0.001 show no sign, and 1e20 prints
// in full without an exponent.
TEST(Calculator, ResultFormat)
{
    EXPECT_EQ(formatResult(3.5), "3.50");
    EXPECT_EQ(formatResult(2.0 / 3.0), "0.67");
    EXPECT_EQ(formatResult(-2), "-2");
    EXPECT_EQ(formatResult(-0.0), "0");
    EXPECT_EQ(formatResult(-0.001), "0.00");
    EXPECT_EQ(formatResult(1e20), "100000000000000000000");
    EXPECT_EQ(formatResult(INFINITY), "inf");
    EXPECT_EQ(formatResult(NAN), "not a number");
}

} // namespace

namespace {

// Random key presses and random text never crash and keep the texts valid UTF-8 (the
// libFuzzer target goes further where clang is there).
TEST(Calculator, RandomInputNeverCrashes)
{
    // A fixed seed makes every run press the same keys.
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    const char* const titles[] = {"0", "7", "+", "-", "x", "/", ""};
    for (int round = 0; round < 2000; ++round) {
        Calculator calc;
        std::string text;
        for (int k = 0; k < 40; ++k) {
            // Shifting off the low 8 bits, which repeat quickly in this kind of generator, before
            // taking remainders.
            const auto r = next() >> 8;
            // The same number also picks one character of a random expression; the character set
            // has 22 characters.
            text += "0123456789.+-*/() sqrt"[r % 22];
            switch (r % 13) {
            case 0: calc.number(titles[r % 2]); break;
            case 1: calc.decimal(); break;
            // The range reaches the empty title at index 6, so refused operator keys are pressed
            // too.
            case 2: calc.operand(titles[2 + (r / 13) % 5]); break;
            case 3: calc.square(); break;
            case 4: calc.squareRoot(); break;
            case 5: calc.divideByX(); break;
            case 6: calc.plusOrMinus(); break;
            case 7: calc.backSpace(); break;
            case 8: calc.answer(); break;
            case 9: calc.memoryAdd(); break;
            case 10: calc.memoryRead(); break;
            default: calc.number(titles[r % 2]); break;
            }
        }
        calc.answer();
        // The final answer and UTF-8 check catch a key or backspace that split a multi-byte ² or
        // √.
        EXPECT_TRUE(veyla::isValidUtf8(calc.display()));
        // Only AppError may leave the evaluator; any other exception fails the test.
        try {
            (void)evaluateExpression(text);
        } catch (const veyla::AppError&) {
        }
    }
}

} // namespace
