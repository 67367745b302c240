#include "media/ChildProcessRunner.h"

namespace veyla {

void ChildProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, Completion completion)
{
    ProcessOptions options;
    options.discardOutput = true;
    options.errors = ProcessOptions::Errors::discard;
    const auto id = next_++;
    std::weak_ptr<bool> alive = alive_;
    children_[id] = ChildProcess::start(loop_, executable, arguments, options,
                                        [this, id, alive, completion = std::move(completion)](const ProcessResult& result) {
                                            completion(result);
                                            // The handle goes on a later turn: it is not torn down from inside its own report.
                                            loop_.post([this, id, alive] {
                                                if (alive.lock())
                                                    children_.erase(id);
                                            });
                                        });
}

} // namespace veyla
