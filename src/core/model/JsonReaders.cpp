#include "model/JsonReaders.h"

#include "model/AppError.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace veyla::json {

namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

AppError undefinedKey(std::string_view key)
{
    return AppError::custom("Undefined key `" + std::string(key) + "`");
}
} // namespace

std::string trim(std::string_view text)
{
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    auto end = std::find_if_not(text.rbegin(), std::string_view::reverse_iterator(begin), isBlank).base();
    return std::string(begin, end);
}

std::string lowercased(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> trimmedText(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    std::string t = trim(v->get_ref<const std::string&>());
    if (t.empty())
        return std::nullopt;
    return t;
}

std::optional<std::string> plainText(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

bool lenientBool(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number_integer())
        return v->get<std::int64_t>() == 1;
    if (v->is_string())
        return lowercased(v->get_ref<const std::string&>()) == "true";
    return false;
}

std::optional<bool> strictBool(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> parseDecimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> lenientInt(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!(d >= static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
              d < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (v->is_string())
        return parseDecimal(v->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> plainInt(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return v->get<std::int64_t>();
}

bool requiredBool(const Json& object, std::string_view key)
{
    if (auto b = strictBool(object, key))
        return *b;
    throw undefinedKey(key);
}

std::int64_t requiredInt(const Json& object, std::string_view key)
{
    if (auto i = plainInt(object, key))
        return *i;
    throw undefinedKey(key);
}

std::string requiredText(const Json& object, std::string_view key)
{
    if (auto t = plainText(object, key))
        return *t;
    throw undefinedKey(key);
}

std::vector<std::string> listText(const Json& object, std::string_view key)
{
    std::vector<std::string> out;
    auto text = plainText(object, key);
    if (!text)
        return out;
    auto open = text->rfind("['");
    if (open == std::string::npos)
        return out;
    std::string_view rest = std::string_view(*text).substr(open + 2);
    auto close = rest.find("']");
    if (close != std::string_view::npos)
        rest = rest.substr(0, close);
    std::string cleaned;
    cleaned.reserve(rest.size());
    for (char c : rest)
        if (c != '\'')
            cleaned.push_back(c);
    std::string_view all(cleaned);
    for (;;) {
        auto comma = all.find(',');
        std::string piece = trim(all.substr(0, comma));
        out.push_back(piece);
        if (comma == std::string_view::npos)
            break;
        all.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<Json> parse(std::string_view text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace json
