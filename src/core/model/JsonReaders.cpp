/*
 * Implements the JSON readers: UTF-8 aware trimming and lowercasing, typed member reads that fall
 * back to absent, required reads that throw AppError, and the parsing of Python-style list text
 * into names and addresses. The required readers build on the strict and plain ones, and
 * addressList builds on listText. Lowercasing outside ASCII uses a C.UTF-8 locale that is created
 * once and shared.
 */
#include "model/JsonReaders.h"

#include "model/AppError.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <locale.h>
#include <wctype.h>

namespace veyla::json {

namespace {

// The message every required reader throws, for a missing member and for a member of the wrong
// type alike.
AppError undefinedKey(std::string_view key)
{
    return AppError::custom("Undefined key `" + std::string(key) + "`");
}

// Decodes one UTF-8 sequence at text[i]; invalid bytes come back as themselves with length 1
// so that odd input passes through untouched.
char32_t decodeAt(std::string_view text, size_t i, size_t& length)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    length = 1;
    // The lead byte gives the number of continuation bytes: F0–F4 give 3, E0–EF give 2, C2–DF give
    // 1; ASCII, stray continuation bytes and C0/C1 give 0.
    size_t extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    // F5–FF would otherwise get 2 from the chain above.
    if (b >= 0xF5)
        extra = 0;
    // A sequence that would run past the end is not decoded; the lead byte comes back on its own.
    if (extra == 0 || i + extra >= text.size())
        return b;
    // The mask keeps the lead byte's payload bits. Example: C3 A9 gives 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9 (é), with length 2.
    char32_t cp = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return b;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above the Unicode range
    // and surrogates.
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return b;
    length = extra + 1;
    return cp;
}

void encode(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// White space and line breaks in the Unicode sense: the server and the platform pad texts
// with more than ASCII blanks (no-break spaces, line separators).
bool isBlank(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

locale_t utf8Locale()
{
    // newlocale returns null when the system lacks C.UTF-8; lowercased then leaves non-ASCII
    // characters unchanged.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::string trim(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!isBlank(decodeAt(text, begin, length)))
            break;
        begin += length;
    }
    // Trailing blanks: find the end of the last character that is not blank.
    size_t end = begin;
    // Scans the rest and moves end past each non-blank character, so inner blanks stay. Example:
    // NBSP "ab " U+2028 gives begin 2, end 4, and "ab". Text that is all blank gives end == begin
    // and an empty result.
    for (size_t i = begin; i < text.size();) {
        size_t length = 0;
        char32_t c = decodeAt(text, i, length);
        i += length;
        if (!isBlank(c))
            end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string lowercased(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    locale_t locale = utf8Locale();
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        char32_t c = decodeAt(text, i, length);
        // ASCII is folded by hand, so the result does not depend on the locale being available.
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        } else if (length == 1 || !locale) {
            out.append(text.substr(i, length)); // a stray byte stays as it is
        } else {
            // Example: "É" (C3 89) decodes to U+00C9, towlower_l gives U+00E9, and that is written
            // back as C3 A9.
            encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)), out);
        }
        i += length;
    }
    return out;
}

const Json* member(const Json& object, std::string_view key)
{
    // Arrays, null and scalars have no members, so every reader sees them as absent.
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
    // Text that is only blanks counts as absent.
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
    // Only the integer 1 is true; 0, 2 and -1 are false.
    if (v->is_number_integer())
        return v->get<std::int64_t>() == 1;
    // "TRUE" and "True" are true; "1" and "yes" are false, as are floats, null and arrays below.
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
    // from_chars takes a leading '-' but no '+', so the '+' is stripped here; "+-5" is refused so
    // that a plus cannot hide a minus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any leftover character ("12a", " 12") makes it absent; overflow reports result_out_of_range.
    // Example: "+42" gives 42.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> lenientInt(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    // Integers go through plainInt for its unsigned range check.
    if (v->is_number_integer())
        return plainInt(object, key);
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Written as a negated range so that NaN fails too. The maximum converts to 2^63, which is
        // already out of range, hence the strict <.
        if (!(d >= static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
              d < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
            return std::nullopt;
        // The cast truncates toward zero: 2.9 gives 2, and -2.9 gives -2.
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
    // An unsigned value above the int64 maximum is absent rather than read as a negative number.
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
    // The last "['" is used, so any text before it is ignored; a missing "']" keeps everything up
    // to the end.
    auto open = text->rfind("['");
    if (open == std::string::npos)
        return out;
    std::string_view rest = std::string_view(*text).substr(open + 2);
    auto close = rest.find("']");
    if (close != std::string_view::npos)
        rest = rest.substr(0, close);
    std::string cleaned;
    cleaned.reserve(rest.size());
    // Every single quote is removed, including quotes inside a name.
    for (char c : rest)
        if (c != '\'')
            cleaned.push_back(c);
    std::string_view all(cleaned);
    // Example: "['a', ' b ','']" leaves "a,  b ," after the quotes are removed, and that splits
    // into "a" and "b".
    for (;;) {
        auto comma = all.find(',');
        std::string piece = trim(all.substr(0, comma));
        // "['']" and trailing commas mean no entry; an empty name would match too much.
        if (!piece.empty())
            out.push_back(piece);
        if (comma == std::string_view::npos)
            break;
        all.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<Url> address(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return Url::parse(v->get_ref<const std::string&>());
}

std::vector<Url> addressList(const Json& object, std::string_view key, bool onlyPublic)
{
    std::vector<Url> out;
    for (const std::string& entry : listText(object, key)) {
        std::string_view text = entry;
        // "$site" becomes "site" unless onlyPublic, and a lone "$" is skipped below.
        if (!text.empty() && text.front() == '$') {
            if (onlyPublic)
                continue;
            text.remove_prefix(1);
        }
        if (text.empty())
            continue;
        // Instructors write bare host names ("site.example/b*"); without a scheme they would
        // have no host and could never allow anything.
        std::string withScheme = text.find("://") == std::string_view::npos ? "https://" + std::string(text)
                                                                             : std::string(text);
        // Entries that Url::parse refuses are dropped without any report.
        if (auto url = Url::parse(withScheme))
            out.push_back(std::move(*url));
    }
    return out;
}

std::optional<Json> parse(std::string_view text)
{
    // With exceptions off, malformed text yields a discarded value instead of a throw.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace json
