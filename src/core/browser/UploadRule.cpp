/*
 * Accepts a chosen file only when it is a regular file and resolves to the same absolute, weakly
 * canonical path as one of the session's file URLs; any resolution error refuses it.
 */
#include "browser/UploadRule.h"

#include <system_error>

namespace veyla::browser {

namespace {

std::optional<std::filesystem::path> resolved(const std::filesystem::path& path)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return std::nullopt;
    auto result = std::filesystem::weakly_canonical(absolute, ec);
    if (ec)
        return std::nullopt;
    return result;
}

} // namespace

std::optional<std::filesystem::path> UploadRule::accepted(const std::filesystem::path& chosen,
                                                          const std::vector<Url>& userFiles)
{
    const auto target = resolved(chosen);
    if (!target || !std::filesystem::is_regular_file(*target))
        return std::nullopt;
    for (const Url& file : userFiles) {
        if (!file.isFile())
            continue;
        // A session file that cannot be resolved gives nullopt, which never equals the engaged
        // target, so it is skipped.
        if (resolved(file.filePath()) == target)
            return target;
    }
    return std::nullopt;
}

} // namespace veyla::browser
