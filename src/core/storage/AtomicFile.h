#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace veyla {

// Writes `bytes` to a hidden temporary file beside `target`, flushes it to disk and renames
// it over `target`, so readers see the old file or the new one, never a part.
// The file is readable by its owner only (evidence and stored values are private).
// Returns the error (empty on success); the temporary file never stays behind.
std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace veyla
