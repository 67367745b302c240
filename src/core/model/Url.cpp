/*
 * Splits address text into scheme, host, port, path, query and fragment after checking every
 * character, and derives file names, extensions and file system paths from the parsed path.
 * Url::file escapes an absolute path and hands the text to parse, so both ways of making an
 * address pass the same checks. lastPathComponent, pathExtension and filePath all read path_
 * through percentDecoded.
 */
#include "model/Url.h"

#include <cctype>

namespace veyla {

namespace {

// ASCII-only tests that, unlike those of <cctype>, do not depend on the locale.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unreserved, reserved and "%": what an address may carry without escaping.
bool isAddressChar(char c)
{
    // Spaces, double quotes, angle brackets, backslashes and every byte outside ASCII are
    // rejected.
    if (isAlpha(c) || isDigit(c))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

int hexValue(char c)
{
    // Called only after isHex has accepted the character.
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "%41" gives "A"; a "%" without two hex digits after it, as in "%4" or "%zz", is copied
        // unchanged, and decoded bytes are not decoded again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<Url> Url::parse(std::string_view text)
{
    // Empty text, any character outside isAddressChar and any "%" not followed by two hex digits
    // refuse the whole address.
    if (text.empty())
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isAddressChar(text[i]))
            return std::nullopt;
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }

    Url url;
    url.text_ = std::string(text);

    // The scheme runs to the first colon and must start with a letter, so "example.com" and ":x"
    // both fail, while "localhost:8080" reads as scheme "localhost".
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    }
    url.scheme_ = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment starts at the first "#" and may hold no other; the query is what lies between
    // the first "?" and the fragment.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find('#') != std::string_view::npos)
            return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        std::string_view host = authority;
        std::string_view port;
        // A bracketed host keeps its brackets, and only a colon may follow the closing one.
        if (!authority.empty() && authority.front() == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':')
                    return std::nullopt;
                port = after.substr(1);
            }
        } else {
            auto portColon = authority.find(':');
            if (portColon != std::string_view::npos) {
                host = authority.substr(0, portColon);
                port = authority.substr(portColon + 1);
            }
            if (host.find_first_of("[]") != std::string_view::npos)
                return std::nullopt;
        }
        if (!port.empty()) {
            // At most five digits keep value within int before the 65535 check; an empty port
            // after the colon leaves the port unset.
            if (port.size() > 5)
                return std::nullopt;
            int value = 0;
            for (char c : port) {
                if (!isDigit(c))
                    return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (value > 65535)
                return std::nullopt;
            url.port_ = value;
        }
        if (!host.empty())
            url.host_ = std::string(host);
    }
    // Brackets are allowed only around a host.
    if (rest.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

Url Url::file(const std::filesystem::path& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string text = "file://";
    // A relative path would otherwise turn its first segment into a host.
    for (unsigned char c : std::filesystem::absolute(path).lexically_normal().string()) {
        bool keep = isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c));
        switch (c) {
        case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
            keep = true;
            break;
        default:
            break;
        }
        if (keep) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back('%');
            text.push_back(hex[c >> 4]);
            text.push_back(hex[c & 15]);
        }
    }
    // Every byte that could make the text invalid was escaped above.
    return *parse(text);
}

std::string Url::lastPathComponent() const
{
    std::string_view path = path_;
    // Trailing slashes are dropped except a lone "/": "/a/b/" gives "b", "/" gives "/" and an
    // empty path gives the empty text.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return percentDecoded(path);
}

std::string Url::pathExtension() const
{
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // The extension follows the last dot of the decoded last component: "a.tar.gz" gives "gz",
    // while ".hidden" and "name." give the empty text.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return last.substr(dot + 1);
}

std::filesystem::path Url::filePath() const
{
    // Only the decoded path is used; host, query and fragment are ignored.
    return std::filesystem::path(percentDecoded(path_));
}

} // namespace veyla
