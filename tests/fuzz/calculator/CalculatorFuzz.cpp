// libFuzzer target: any text given to the evaluator and any sequence of calculator keys
// either works or fails with AppError; nothing else may escape, crash or leak.
#include "calculator/Calculator.h"
#include "calculator/Expression.h"
#include "model/AppError.h"
#include "model/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Maps one input byte to one calculator action: key % 20 picks the action, and for cases 0 and 2
// the quotient key / 20 picks the digit or operator. For example, byte 47 gives 47 % 20 = 7,
// backSpace, and byte 42 gives case 2 with (42 / 20) % 5 = 2, the operator "x".
void pressKey(veyla::calculator::Calculator& calc, std::uint8_t key)
{
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // The empty string is one of the five choices, so operand is also fed a key with no text.
    static const char* const operators[] = {"+", "-", "x", "/", ""};
    switch (key % 20) {
    case 0: calc.number(digits[(key / 20) % 10]); break;
    case 1: calc.decimal(); break;
    case 2: calc.operand(operators[(key / 20) % 5]); break;
    case 3: calc.square(); break;
    case 4: calc.squareRoot(); break;
    case 5: calc.divideByX(); break;
    case 6: calc.plusOrMinus(); break;
    case 7: calc.backSpace(); break;
    case 8: calc.clear(); break;
    case 9: calc.clearAll(); break;
    case 10: calc.answer(); break;
    case 11: calc.memoryClear(); break;
    case 12: calc.memoryStore(); break;
    case 13: calc.memoryAdd(); break;
    case 14: calc.memoryRead(); break;
    // Remainders 15 to 19 land here and take the digit from key % 10 instead, so byte 17 enters 7
    // and byte 35 enters 5.
    default: calc.number(digits[key % 10]); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // An odd first byte sends the rest to the evaluator as text; an even one replays the rest as
    // key presses.
    if (data[0] & 1) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        try {
            (void)veyla::calculator::evaluateExpression(text);
        } catch (const veyla::AppError& e) {
            if (std::string_view(e.what()).empty())
                std::abort();
        }
        return 0;
    }
    veyla::calculator::Calculator calc;
    for (std::size_t i = 1; i < size; ++i) {
        pressKey(calc, data[i]);
        // Checked after every press, so the first key that leaves invalid UTF-8 in the display or
        // history aborts at that step.
        if (!veyla::isValidUtf8(calc.display()) || !veyla::isValidUtf8(calc.history()))
            std::abort();
    }
    // One more answer press is run on whatever state the key sequence left.
    calc.answer();
    return 0;
}
