/*
 * Serves a file from the pages folder for a /pages/ route. It reads the whole file into memory and
 * picks the content type from its extension. Anything outside the folder, and any missing file,
 * gets a 404 page.
 */
#include "Pages.h"

#include <fstream>
#include <map>
#include <sstream>

namespace veyla::devserver {

PageFile servePage(const std::filesystem::path& folder, const std::string& route)
{
    namespace fs = std::filesystem;
    const PageFile missing{404, "<html><body><h1>Not found</h1></body></html>", "text/html"};
    // 6 is the length of "pages/". The route "pages" alone leaves nothing and gets 404.
    std::string relative = route.size() > 6 ? route.substr(6) : std::string();
    if (relative.empty() || relative.find("..") != std::string::npos || relative.find('\0') != std::string::npos)
        return missing;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    const fs::path file = fs::weakly_canonical(folder / relative, ec);
    // The trailing "/" keeps a sibling folder such as "pages2" from passing as inside "pages".
    // weakly_canonical resolves symlinks in the part of the path that exists, so a link that leads
    // out also fails this check.
    if (ec || file.string().rfind(root.string() + "/", 0) != 0 || !fs::is_regular_file(file))
        return missing;
    // The lookup is case-sensitive, so a ".PNG" file is served as application/octet-stream.
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".php", "text/html; charset=utf-8"}, {".css", "text/css"},
        {".js", "text/javascript"},          {".png", "image/png"},                {".txt", "text/plain"},
        {".pdf", "application/pdf"},         {".zip", "application/zip"},          {".json", "application/json"},
    };
    const auto it = types.find(file.extension().string());
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return PageFile{200, bytes.str(), it == types.end() ? "application/octet-stream" : it->second};
}

} // namespace veyla::devserver
