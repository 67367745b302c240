#pragma once

#include "media/ProcessRunner.h"
#include "platform/MainLoop.h"

#include <cstdint>
#include <map>
#include <memory>

namespace veyla {

// ProcessRunner over the storage's ChildProcess, output discarded. It holds each child until
// its completion ran; destroying the runner kills the children still running.
class ChildProcessRunner final : public ProcessRunner {
public:
    explicit ChildProcessRunner(platform::MainLoop& loop) : loop_(loop) {}
    void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, const Options& options,
             Completion completion) override;
    std::size_t running() const { return children_.size(); }

private:
    struct Child {
        std::unique_ptr<ChildProcess> process;
        platform::TimerHandle deadline;
    };
    platform::MainLoop& loop_;
    std::map<std::uint64_t, Child> children_; // main loop only
    std::uint64_t next_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
