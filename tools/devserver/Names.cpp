/*
 * Turns client-supplied text into a single path component and creates new files under such names
 * without overwriting. safeComponent replaces invalid UTF-8, control bytes and separators, trims,
 * replaces leading dots and shortens to maxBytes; utf8Length and cut help it with this.
 * createUnique then opens the name exclusively and adds a counter when the name is taken.
 */
#include "Names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace veyla::devserver {

namespace {

constexpr std::size_t maxBytes = 180;

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there does not start one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    // The lead byte's range decides the length. C0, C1 and F5 to FF never start a sequence, which
    // rejects two-byte overlong forms and lead bytes that could only encode values above U+10FFFF.
    // Example: C3 A9 gives 2, and a lone A9 gives 0.
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    // Narrows the allowed second byte: after E0 it must be at least A0, after ED at most 9F, after
    // F0 at least 90, and after F4 at most 8F.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0; // overlong forms and surrogates
    return n;
}

// Cuts to at most `limit` bytes without splitting a multi-byte character.
std::string cut(const std::string& s, std::size_t limit)
{
    if (s.size() <= limit)
        return s;
    std::size_t end = limit;
    // Steps back while s[end] is a continuation byte, so a character that would be split is
    // dropped whole. This relies on s being valid UTF-8, which safeComponent has already made it.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

} // namespace

std::string safeComponent(std::string_view name, std::string_view fallback)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8Length(name, i);
        const char c = name[i];
        // Each invalid byte becomes one '_' and the scan moves on by one byte, so a truncated
        // sequence turns into as many underscores as it had bytes.
        if (n == 0 || (n == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\'))) {
            out += '_';
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(name.substr(i, n));
        i += n;
    }
    // Blanks around a name only hide it in a listing.
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // Replaces every leading dot up to the first other byte. "..hidden" becomes "__hidden", and
    // ".." becomes "__", which the final check turns into the fallback.
    for (auto& c : out) {
        if (c != '.')
            break;
        c = '_';
    }
    if (out.size() > maxBytes) {
        const auto dot = out.rfind('.');
        // The extension is kept only when the last dot is within 16 bytes of the end. Example: a
        // 200-byte name ending ".mp4" keeps ".mp4" and has its stem cut to 176 bytes, 180 in all.
        const std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : std::string();
        out = cut(out.substr(0, out.size() - ext.size()), maxBytes - ext.size()) + ext;
    }
    // The fallback is returned as given; it is not cleaned.
    if (out.empty() || out.find_first_not_of('_') == std::string::npos)
        return std::string(fallback);
    return out;
}

NewFile createUnique(const std::filesystem::path& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    const auto dot = name.rfind('.');
    // A dot at position 0 does not start an extension. Example: "a.tar.gz" splits into "a.tar" and
    // ".gz", so the second try is "a.tar_1.gz".
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 0; n < 1000000; ++n) {
        const std::string candidate = n == 0 ? name : stem + "_" + std::to_string(n) + ext;
        const auto path = folder / candidate;
        // O_EXCL fails with EEXIST when the name is taken, and the loop moves on to the next
        // number. Any other error throws. The caller owns the returned descriptor and must close
        // it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return {path, fd};
        if (errno != EEXIST)
            throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    throw std::runtime_error("no free file name for " + name + " in " + folder.string());
}

} // namespace veyla::devserver
