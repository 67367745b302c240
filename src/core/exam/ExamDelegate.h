#pragma once

#include <string>

namespace veyla {

// The exam window's side of the session: the status line and the end of the time.
class ExamDelegate {
public:
    virtual ~ExamDelegate() = default;
    virtual void examStatusDidChange(const std::string& status) = 0;
    virtual void examTimeDidEnd() = 0;
};

} // namespace veyla
