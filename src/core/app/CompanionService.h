#pragma once

#include "platform/MainLoop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

class ChildProcess;

// The companion service program as the client sees it: started before the checks, known by
// its program name (its identity on Linux), force-ended before each start and at the end.
class CompanionService {
public:
    static constexpr std::string_view identity = "veyla-service";

    // `client` is the program the service reports to (the running client's own executable).
    CompanionService(platform::MainLoop& loop, std::filesystem::path program, std::filesystem::path client);
    ~CompanionService(); // force-ends the copy it started
    CompanionService(const CompanionService&) = delete;
    CompanionService& operator=(const CompanionService&) = delete;

    // Force-ends every running copy, then starts one. The error's description when it cannot start.
    std::optional<std::string> launch();
    void terminate();
    bool isRunning() const;

    // This session's running processes named `identity` (same user, same XDG_RUNTIME_DIR),
    // from the process table under `proc`.
    static std::vector<int> runningCopies(const std::filesystem::path& proc = "/proc");
    // SIGKILL to each of them; returns how many were signalled.
    static int forceEndRunningCopies();
    // "veyla-service" beside the running executable.
    static std::filesystem::path defaultProgram();

private:
    platform::MainLoop& loop_;
    std::filesystem::path program_;
    std::filesystem::path client_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace veyla
