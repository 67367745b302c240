#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veyla::platform {

// The server, broker, resources and ffmpeg the client trusts. A development build (CMake
// option VEYLA_DEV_OVERRIDES, on by default) lets the environment point them elsewhere for
// tests and demos; a release build knows only the values it was built with, so nobody can
// aim it at a server, broker, face models or ffmpeg of their own. This is the one place
// that reads those variables.
struct BuildConfig {
    static bool devOverrides();

    // VEYLA_SERVER (development), else the build's VEYLA_SERVER_URL.
    static std::string serverAddress();
    // VEYLA_BROKER (development), else the build's VEYLA_BROKER_HOST.
    static std::string brokerHost();
    // VEYLA_RESOURCES (development), else the build's VEYLA_RESOURCES_DIR.
    static std::filesystem::path resourcesFolder();
    // VEYLA_TMP_EXAM_DIR (development); absent means the client's own temporary exam folder.
    static std::optional<std::filesystem::path> temporaryExamOverride();
    // Development: "ffmpeg" among the resources, else on the PATH, else the build's VEYLA_FFMPEG.
    // Release: the build's VEYLA_FFMPEG only. Absent when the choice is not an executable file.
    static std::optional<std::filesystem::path> ffmpegProgram();
};

} // namespace veyla::platform
