#include "platform/BuildConfig.h"

#include <cstdlib>
#include <sstream>

#include <unistd.h>

// The build values reach this file only (see src/core/CMakeLists.txt).
#ifndef VEYLA_DEV_OVERRIDES
#error "VEYLA_DEV_OVERRIDES must be defined by the build"
#endif

namespace veyla::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> override(const char* name)
{
    if (!BuildConfig::devOverrides())
        return std::nullopt;
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

bool isExecutable(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

} // namespace

bool BuildConfig::devOverrides()
{
    return VEYLA_DEV_OVERRIDES != 0;
}

std::string BuildConfig::serverAddress()
{
    return override("VEYLA_SERVER").value_or(VEYLA_SERVER_URL);
}

std::string BuildConfig::brokerHost()
{
    return override("VEYLA_BROKER").value_or(VEYLA_BROKER_HOST);
}

fs::path BuildConfig::resourcesFolder()
{
    return override("VEYLA_RESOURCES").value_or(VEYLA_RESOURCES_DIR);
}

std::optional<fs::path> BuildConfig::temporaryExamOverride()
{
    return override("VEYLA_TMP_EXAM_DIR");
}

std::optional<fs::path> BuildConfig::ffmpegProgram()
{
    if (devOverrides()) {
        if (const fs::path bundled = resourcesFolder() / "ffmpeg"; isExecutable(bundled))
            return bundled;
        std::stringstream dirs(override("PATH").value_or(""));
        for (std::string d; std::getline(dirs, d, ':');)
            if (!d.empty() && isExecutable(fs::path(d) / "ffmpeg"))
                return fs::path(d) / "ffmpeg";
    }
    const fs::path built = VEYLA_FFMPEG;
    if (built.is_absolute() && isExecutable(built))
        return built;
    return std::nullopt;
}

} // namespace veyla::platform
