#include "exammode/PageCall.h"

namespace veyla {

std::string pageCall(std::string_view function, std::initializer_list<Json> arguments)
{
    std::string out(function);
    out += '(';
    bool first = true;
    for (const auto& argument : arguments) {
        if (!first)
            out += ',';
        first = false;
        // ensure_ascii also escapes U+2028 and U+2029, which older script engines end lines at.
        out += argument.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
    out += ");";
    return out;
}

} // namespace veyla
