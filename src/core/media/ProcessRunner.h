#pragma once

#include "platform/MainLoop.h"
#include "storage/ChildProcess.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// Runs a program with an argument vector (never through a shell) and reports its end on
// the main loop. The media tool reaches child processes only through this seam, so its
// unit tests can decide how a child ends.
class ProcessRunner {
public:
    using Completion = std::function<void(const ProcessResult&)>;

    struct Options {
        // The child starts here, so that it can be handed names relative to this folder.
        std::optional<std::filesystem::path> workingDirectory;
        // A child still running after this long is killed and reported as failed; zero: no limit.
        platform::MainLoop::Duration timeLimit{};
    };

    virtual ~ProcessRunner() = default;
    virtual void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const Options& options, Completion completion) = 0;
};

} // namespace veyla
