#pragma once

#include <string_view>

namespace veyla::calculator {

// Evaluates an arithmetic expression in doubles: numbers ("7", "2.5", ".5"), "+", "-", "*",
// "/", the power "**", "sqrt(...)" and parentheses; a unary minus only at the start of the
// whole expression or of a parenthesised one. Power binds tighter than "*" and "/", which
// bind tighter than "+" and "-"; each level applies left to right; a leading minus applies
// to the first term, so "-5**2" is -25. Spaces are skipped. Division by zero gives an
// infinite value. Malformed text throws AppError with a message that says where.
double evaluateExpression(std::string_view text);

} // namespace veyla::calculator
