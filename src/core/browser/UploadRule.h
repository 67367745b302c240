#pragma once

#include "model/Url.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace veyla::browser {

// What a page's file chooser may hand over: only the documents made for this exam.
struct UploadRule {
    // The chosen file when it is one of the session's files: both made absolute, free of ".."
    // and with links resolved, so a file of the same name elsewhere is refused.
    static std::optional<std::filesystem::path> accepted(const std::filesystem::path& chosen,
                                                         const std::vector<Url>& userFiles);
};

} // namespace veyla::browser
