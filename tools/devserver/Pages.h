#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veyla::devserver {

// Web pages served under /pages/ from a folder given with --pages, for the browser's tests:
// the access log records every request like any other.
struct PageFile {
    int status = 200;
    std::string body;
    std::string contentType;
};

// `route` is the request path without its leading "/" ("pages/a/b.html"). A path that leaves
// the folder, or a file that is not there, is 404.
PageFile servePage(const std::filesystem::path& folder, const std::string& route);

} // namespace veyla::devserver
