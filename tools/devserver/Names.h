#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veyla::devserver {

// Makes any client-supplied text (file name, event code, student name) one harmless path
// component: no separators, no control bytes, no invalid UTF-8, no leading dot (so never
// "." or ".."), at most 180 bytes with the extension kept. Empty results become `fallback`.
std::string safeComponent(std::string_view name, std::string_view fallback);

// Creates a new file for `name` in `folder` without ever replacing one: "a.txt", then
// "a_1.txt", "a_2.txt", ... Returns the path and an open descriptor (O_EXCL, so two
// requests racing for the same name get different files).
struct NewFile {
    std::filesystem::path path;
    int fd = -1;
};
NewFile createUnique(const std::filesystem::path& folder, const std::string& name);

} // namespace veyla::devserver
