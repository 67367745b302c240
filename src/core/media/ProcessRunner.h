#pragma once

#include "storage/ChildProcess.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veyla {

// Runs a program with an argument vector (never through a shell) and reports its end on
// the main loop. The media tool reaches child processes only through this seam, so its
// unit tests can decide how a child ends.
class ProcessRunner {
public:
    using Completion = std::function<void(const ProcessResult&)>;
    virtual ~ProcessRunner() = default;
    virtual void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, Completion completion) = 0;
};

} // namespace veyla
