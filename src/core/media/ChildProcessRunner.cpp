#include "media/ChildProcessRunner.h"

namespace veyla {

void ChildProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                             const Options& options, Completion completion)
{
    ProcessOptions processOptions;
    processOptions.discardOutput = true;
    processOptions.errors = ProcessOptions::Errors::discard;
    processOptions.workingDirectory = options.workingDirectory;
    const auto id = next_++;
    std::weak_ptr<bool> alive = alive_;
    auto& child = children_[id];
    child.process = ChildProcess::start(loop_, executable, arguments, processOptions,
                                        [this, id, alive, completion = std::move(completion)](const ProcessResult& result) {
                                            if (alive.lock())
                                                if (auto it = children_.find(id); it != children_.end())
                                                    it->second.deadline.invalidate();
                                            completion(result);
                                            // The handle goes on a later turn: it is not torn down from inside its own report.
                                            loop_.post([this, id, alive] {
                                                if (alive.lock())
                                                    children_.erase(id);
                                            });
                                        });
    if (options.timeLimit > platform::MainLoop::Duration::zero())
        // A hung child would hold its caller forever; killed, it reports a failure like any other end.
        child.deadline = loop_.after(options.timeLimit, [this, id] {
            if (auto it = children_.find(id); it != children_.end() && it->second.process)
                it->second.process->kill();
        });
}

} // namespace veyla
