#pragma once

#include "platform/MainLoop.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veyla {

// What a finished child process left behind.
struct ProcessResult {
    bool launched = false;
    std::string launchError; // why it could not start
    int exitStatus = -1;     // the exit code when the program exited by itself
    int signal = 0;          // the signal that ended it, 0 when it exited
    std::string output;      // standard output (with standard error when merged)
    std::string errorOutput; // standard error when kept apart
    bool succeeded() const { return launched && signal == 0 && exitStatus == 0; }
};

struct ProcessOptions {
    enum class Errors { merge, separate, discard };
    Errors errors = Errors::merge;
    bool discardOutput = false;
    std::optional<std::string> input; // written to standard input, then closed; else /dev/null
    std::optional<std::filesystem::path> workingDirectory;
    // When set, standard output is handed here piece by piece as it arrives (on the reader
    // thread of the async form) instead of being collected: for programs that stream.
    std::function<void(std::string_view)> onOutput;
};

// A program started with an argument vector (never a shell). A program without "/" is looked
// up in PATH. The child gets its own process group so that terminate()/kill() reach the
// helpers it starts too.
class ChildProcess {
public:
    using Completion = std::function<void(const ProcessResult&)>;

    // Blocks until the program has ended and its output is read.
    static ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options = {});

    // Starts the program; `completion` runs on `loop` once it ended (also when it could not
    // start). Destroying the handle kills a program still running and drops the completion;
    // the loop must outlive the handle.
    [[nodiscard]] static std::unique_ptr<ChildProcess> start(platform::MainLoop& loop, const std::filesystem::path& program,
                                                            const std::vector<std::string>& arguments,
                                                            const ProcessOptions& options, Completion completion);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // SIGTERM (ask to stop) and SIGKILL (end now); harmless once the program has ended.
    void terminate();
    void kill();
    // The completion will not be called; the program is left running unless terminated.
    void cancel();
    bool isRunning() const;
    int pid() const;

    struct State; // shared between the handle, the reader thread and the posted completion

private:
    explicit ChildProcess(std::shared_ptr<State> state);
    void signal(int number);

    std::shared_ptr<State> state_;
    std::thread reader_;
};

} // namespace veyla
