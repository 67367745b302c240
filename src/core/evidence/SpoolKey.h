#pragma once

#include "evidence/SpoolCipher.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veyla::evidence {

// The installation's key for evidence at rest: 32 random bytes in a file readable by its
// owner only (made once with 0600 rights; wider rights found later are narrowed again).
struct SpoolKey {
    // "$XDG_CONFIG_HOME/veyla/evidence.key".
    static std::filesystem::path defaultFile();
    // The key in `file`, made when missing. Nothing, with `error` set, when it cannot be read
    // or made (a file of the wrong size is never replaced: the spool would become unreadable).
    static std::optional<SpoolKeyBytes> loadOrCreate(const std::filesystem::path& file, std::string& error);
};

} // namespace veyla::evidence
