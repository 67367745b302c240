#pragma once

#include "media/ProcessRunner.h"
#include "platform/MainLoop.h"

#include <mutex>
#include <thread>
#include <vector>

namespace veyla {

// posix_spawn with the standard streams on /dev/null; one waiter thread per child posts the
// result to the main loop. The destructor waits for the children still running.
class ChildProcess final : public ProcessRunner {
public:
    explicit ChildProcess(platform::MainLoop& loop) : loop_(loop) {}
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, Completion completion) override;

private:
    platform::MainLoop& loop_;
    std::mutex mutex_; // guards waiters_
    std::vector<std::thread> waiters_;
};

} // namespace veyla
