#pragma once

#include "model/JsonReaders.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace veyla {

// A call of a global function of the exam page, e.g. getFileName("x');alert(1);('.pdf").
// Every argument is written as a JSON literal in ASCII (text as a quoted, escaped string),
// so no value from outside can end the literal or add script of its own. Invalid UTF-8 in
// text becomes U+FFFD.
std::string pageCall(std::string_view function, std::initializer_list<Json> arguments);

} // namespace veyla
