/*
 * Splits a multipart body into parts that are string views into the caller's bytes, finds the
 * boundary in a Content-Type value, and decodes or encodes percent-escaped and form-encoded text.
 * parseMultipart goes from one delimiter to the next and reads each part's header lines. It hands
 * the Content-Disposition value to readDisposition, which fills the part's name and file name.
 * Every Part's data points into `body`, so that buffer must outlive the returned result. The
 * helpers in the unnamed namespace compare, trim and search without allocating.
 */
#include "Multipart.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace veyla::devserver {

namespace {

// ASCII case-insensitive prefix test. Each byte goes through unsigned char before tolower, so
// bytes above 127 are never passed to it as negative values.
bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Strips only spaces and tabs. CR and LF stay, so callers must already have split lines on CRLF.
std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Returns an offset into the whole of `hay`, not one relative to `from`. A start past the end
// gives npos instead of an iterator beyond end().
std::size_t find(std::string_view hay, std::string_view needle, std::size_t from)
{
    if (from > hay.size())
        return std::string_view::npos;
    const auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(),
                                std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return it == hay.end() ? std::string_view::npos : static_cast<std::size_t>(it - hay.begin());
}

// Parameters of a Content-Disposition value: form-data; name="x"; filename="y".
void readDisposition(std::string_view value, Part& part)
{
    // Reads the value item by item: `i` is where the current item starts and `next` is where the
    // following one begins, normally just after the next ';'. Items without '=', such as the
    // leading "form-data", are skipped. Of the keys only "name" and "filename" are kept, and a
    // repeated key overwrites the earlier one.
    std::size_t i = 0;
    while (i < value.size()) {
        const auto semi = value.find(';', i);
        std::string_view item = trimBlanks(value.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
        std::size_t next = semi == std::string_view::npos ? value.size() : semi + 1;
        const auto eq = item.find('=');
        if (eq != std::string_view::npos) {
            std::string key(trimBlanks(item.substr(0, eq)));
            // Keys are compared lower-cased, so "Name=" and "FILENAME=" count too.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            // Offset of the value's first byte within `value` rather than within `item`, because a
            // quoted value may run past the ';' that ended the item.
            const std::size_t valueStart = static_cast<std::size_t>(item.data() - value.data()) + eq + 1;
            std::size_t v = valueStart;
            while (v < value.size() && value[v] == ' ')
                ++v;
            std::string text;
            // Example: in `form-data; name="f"; filename="a;b.txt"` the item split stops at
            // `filename="a`, but this branch reads up to the closing quote and gives "a;b.txt".
            // There is no escape handling: the first '"' after the opening one ends the text, and
            // with none the text runs to the end.
            if (v < value.size() && value[v] == '"') {
                // Quoted: everything to the closing quote, which may hide a ';'.
                const auto close = value.find('"', v + 1);
                const auto end = close == std::string_view::npos ? value.size() : close;
                text = std::string(value.substr(v + 1, end - v - 1));
                // Resumes after the first ';' that follows the closing quote and skips whatever
                // lies between them.
                next = value.find(';', end);
                next = next == std::string_view::npos ? value.size() : next + 1;
            } else {
                // An unquoted value is the rest of the item, trimmed.
                text = std::string(trimBlanks(item.substr(eq + 1)));
            }
            if (key == "name")
                part.name = text;
            else if (key == "filename")
                part.fileName = text;
        }
        i = next;
    }
}

} // namespace

// Example: `multipart/form-data; boundary=abc; charset=x` gives "abc", and `boundary="a b"` gives
// "a b". It returns nullopt when the value does not start with "multipart/" (after blanks, in any
// case) or when the boundary is missing or empty.
std::optional<std::string> boundaryOf(std::string_view contentType)
{
    if (!startsWithNoCase(trimBlanks(contentType), "multipart/"))
        return std::nullopt;
    // Searches a lower-cased copy. tolower maps each byte to one byte, so an offset found in the
    // copy is also valid in contentType.
    std::string lower(contentType);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("boundary=");
    if (at == std::string::npos)
        return std::nullopt;
    // 9 is the length of "boundary=".
    std::string_view b = contentType.substr(at + 9);
    if (!b.empty() && b.front() == '"') {
        const auto close = b.find('"', 1);
        // When the closing quote is missing, the rest of the value is taken.
        b = b.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        b = trimBlanks(b.substr(0, b.find(';')));
    }
    if (b.empty())
        return std::nullopt;
    return std::string(b);
}

// An error stops the walk at once. Parts read before it remain in result.parts, but `error` tells
// the caller not to use them.
MultipartResult parseMultipart(std::string_view body, std::string_view boundary)
{
    MultipartResult result;
    // The first delimiter may follow a preamble, so it is searched for without a leading CRLF.
    // Every later delimiter must be preceded by CRLF, and that CRLF is not part of the previous
    // part's data.
    const std::string delimiter = "--" + std::string(boundary);
    const std::string nextDelimiter = "\r\n" + delimiter;
    std::size_t pos = find(body, delimiter, 0);
    if (pos == std::string_view::npos) {
        result.error = "the boundary does not occur in the body";
        return result;
    }
    pos += delimiter.size();
    for (;;) {
        // The final delimiter ends with "--", and anything after it is ignored.
        if (body.substr(pos, 2) == "--")
            return result; // closing delimiter
        if (body.substr(pos, 2) != "\r\n") {
            result.error = "a boundary line is not followed by CRLF";
            return result;
        }
        pos += 2;
        const auto headersEnd = find(body, "\r\n\r\n", pos);
        // A part without headers starts with the blank line at once.
        const bool noHeaders = body.substr(pos, 2) == "\r\n";
        if (headersEnd == std::string_view::npos && !noHeaders) {
            result.error = "a part's headers do not end";
            return result;
        }
        Part part;
        const std::string_view headers = noHeaders ? std::string_view() : body.substr(pos, headersEnd - pos);
        std::size_t h = 0;
        // An empty header block skips this loop. Otherwise each CRLF-separated line is read; the
        // last line has no trailing CRLF because the block stops before CRLFCRLF.
        while (h <= headers.size() && !headers.empty()) {
            const auto eol = headers.find("\r\n", h);
            const std::string_view line = headers.substr(h, eol == std::string_view::npos ? std::string_view::npos : eol - h);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view name = trimBlanks(line.substr(0, colon));
                const std::string_view value = trimBlanks(line.substr(colon + 1));
                // The size test turns the prefix match into a whole-name match: 19 and 12 are the
                // lengths of "content-disposition" and "content-type". Lines without a colon, and
                // all other headers, are ignored.
                if (startsWithNoCase(name, "content-disposition") && name.size() == 19)
                    readDisposition(value, part);
                else if (startsWithNoCase(name, "content-type") && name.size() == 12)
                    part.contentType = std::string(value);
            }
            if (eol == std::string_view::npos)
                break;
            h = eol + 2;
        }
        // Skips the blank line: two bytes when it comes right after the delimiter's CRLF,
        // otherwise the four bytes of CRLFCRLF.
        const std::size_t dataStart = noHeaders ? pos + 2 : headersEnd + 4;
        // A part ends at the next CRLF followed by the delimiter. A delimiter that is not at the
        // start of a line is ordinary data.
        const auto dataEnd = find(body, nextDelimiter, dataStart);
        if (dataEnd == std::string_view::npos) {
            result.error = "the body ends inside a part";
            return result;
        }
        // Example: with boundary "XY", `--XY\r\nContent-Disposition: form-data;
        // name="a"\r\n\r\n1\r\n--XY--` gives one part named "a" whose data is "1".
        part.data = body.substr(dataStart, dataEnd - dataStart);
        result.parts.push_back(std::move(part));
        // Leaves pos just past the delimiter, where the next turn expects either "--" or CRLF.
        pos = dataEnd + nextDelimiter.size();
    }
}

// Only a '%' followed by two hex digits of either case becomes one byte. Any other '%' is kept, so
// "%zz" and a trailing "%4" pass unchanged. Example with plusIsBlank: "a%2Bb+c" gives "a+b c". The
// decoded '+' stays because only raw input bytes are checked for '+'.
std::string percentDecode(std::string_view text, bool plusIsBlank)
{
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plusIsBlank && c == '+' ? ' ' : c;
    }
    return out;
}

// Works on unsigned bytes and writes uppercase hex, so a space gives "%20" and the two-byte UTF-8
// é (C3 A9) gives "%C3%A9".
std::string percentEncode(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// Example: "a=1&b=x+y&&c" gives (a,"1"), (b,"x y"), (c,""). The empty item is dropped and only the
// first '=' splits an item. Repeated keys are all kept, in order.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    while (i <= body.size() && !body.empty()) {
        const auto amp = body.find('&', i);
        const std::string_view item = body.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
        if (!item.empty()) {
            const auto eq = item.find('=');
            out.emplace_back(percentDecode(item.substr(0, eq), true),
                             eq == std::string_view::npos ? std::string() : percentDecode(item.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos)
            break;
        i = amp + 1;
    }
    return out;
}

} // namespace veyla::devserver
