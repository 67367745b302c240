#include "browser/AddressEntry.h"

#include <algorithm>
#include <cctype>

namespace veyla::browser {

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool isAddressByte(unsigned char c)
{
    if (isUnreserved(c))
        return true;
    static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=";
    return reserved.find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscape(std::string& out, unsigned char c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::string AddressEntry::encodeForAddress(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // An existing escape keeps its "%", and its two digits are copied as ordinary address
        // bytes on the next iterations. So "a%20b" is kept as it is, while "50%" becomes "50%25".
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            out.push_back('%');
        else if (isAddressByte(c))
            out.push_back(static_cast<char>(c));
        else
            appendEscape(out, c);
    }
    return out;
}

std::string AddressEntry::encodeQueryValue(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(c))
            out.push_back(static_cast<char>(c));
        else
            appendEscape(out, c);
    }
    return out;
}

std::optional<Url> AddressEntry::resolve(std::string_view typed)
{
    const std::string_view text = trimmed(typed);
    if (text.empty())
        return std::nullopt;
    // Without a colon, `first` is the whole lower-cased text and `second` is absent. So
    // "javascript" typed alone is searched for, not refused.
    const auto colon = text.find(':');
    const std::string first = lowered(text.substr(0, colon));
    const std::optional<std::string_view> second =
        colon == std::string_view::npos ? std::nullopt : std::optional(text.substr(colon + 1));

    // Typed script or inline content would run in the page's place.
    if (second && (first == "javascript" || first == "vbscript" || first == "data" || first == "blob"))
        return std::nullopt;

    if ((first == "http" || first == "https") && second && second->substr(0, 2) == "//" &&
        second->find('.') != std::string_view::npos)
        if (auto url = Url::parse(text))
            return url;
    if (first == "file")
        if (auto url = Url::parse(text))
            return url;

    const std::string encoded = encodeForAddress(text);
    const std::string_view beforeSlash = text.substr(0, colon).substr(0, text.substr(0, colon).find('/'));
    if (trimmed(beforeSlash).find('.') != std::string_view::npos)
        if (auto url = Url::parse("http://" + encoded))
            return url;
    // The search value is the whole trimmed text, with spaces written as "%20".
    return Url::parse(std::string(searchAddress) + encodeQueryValue(text));
}

} // namespace veyla::browser
