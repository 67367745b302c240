/*
 * Stateless browser rules: the denial log line, which content types and link extensions a tab
 * shows, the scheme classification the other rules start from, and the containment test for
 * "file:" addresses. Content types are matched by lower-cased substring; extensions must equal a
 * lower-cased list entry exactly.
 */
#include "browser/BrowserRules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace veyla::browser {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

} // namespace

std::string permissionDeniedLine(std::string_view address)
{
    return "Permission not allowed for url `" + std::string(address) + "`";
}

bool isDisplayableContentType(const std::optional<std::string>& contentType)
{
    if (!contentType)
        return true;
    const std::string type = lowered(*contentType);
    // These are substring tests. "application/json; charset=utf-8" and "TEXT/PLAIN" are
    // displayable, "image/webp" is not, and of the video types only "video/mp4" is.
    if (contains(type, "text") || contains(type, "json") || contains(type, "html"))
        return true;
    if (contains(type, "image/") && !contains(type, "webp"))
        return true;
    return contains(type, "video/mp4") || contains(type, "audio");
}

bool isViewableExtension(std::string_view extension)
{
    static constexpr std::array<std::string_view, 21> viewable = {
        "pdf", "mp4", "mp3", "aac", "gif", "jpg", "jpeg", "json", "text", "css", "php",
        "bmp", "png", "htm", "html", "asp", "jsp", "asax", "scss", "khtml", "php4"};
    if (extension.empty())
        return true;
    const std::string lower = lowered(extension);
    return std::find(viewable.begin(), viewable.end(), lower) != viewable.end();
}

SchemeKind schemeKind(const Url& address)
{
    const std::string scheme = lowered(address.scheme());
    if (scheme == "http" || scheme == "https")
        return SchemeKind::web;
    if (scheme == "file")
        return SchemeKind::file;
    if (scheme == "data")
        return SchemeKind::data;
    if (scheme == "blob")
        return SchemeKind::blob;
    if (scheme == "javascript")
        return SchemeKind::javascript;
    // The whole address, lower-cased, must equal "about:blank"; any other about: address is
    // aboutOther.
    if (scheme == "about")
        return lowered(address.absoluteString()) == "about:blank" ? SchemeKind::aboutBlank : SchemeKind::aboutOther;
    return SchemeKind::other;
}

bool isInsideFolder(const Url& fileAddress, const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    if (schemeKind(fileAddress) != SchemeKind::file || folder.empty())
        return false;
    // "file://host/..." names another machine's file.
    if (fileAddress.host() && *fileAddress.host() != "localhost")
        return false;
    const std::string raw = fileAddress.filePath().string();
    // A NUL byte in the decoded path is refused before any filesystem call sees the path.
    if (raw.find('\0') != std::string::npos)
        return false;
    std::error_code ec;
    // weakly_canonical resolves ".." and the links of the parts that exist. So
    // "/srv/pages/../secret" becomes "/srv/secret" before the comparison.
    const fs::path target = fs::weakly_canonical(fs::absolute(fileAddress.filePath(), ec), ec);
    if (ec)
        return false;
    const fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec)
        return false;
    // Component-wise prefix test, not a string prefix. With folder "/srv/pages", the path
    // "/srv/pages2/x.html" fails at "pages2" against "pages", while the folder itself matches.
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (r->empty())
            continue; // the trailing separator of "dir/"
        if (t == target.end() || *t != *r)
            return false;
    }
    return true;
}

} // namespace veyla::browser
