#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veyla::devserver {

// A zip archive with the entries stored uncompressed: what the client unpacks with unzip
// (brand content, scanned pages). Entries are (name inside the archive, bytes).
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace veyla::devserver
