#pragma once

namespace veyla {

// Whether the exam runs: presence messages are sent only then. Read on the main loop.
class ExamState {
public:
    virtual ~ExamState() = default;
    virtual bool isRunning() const = 0;
};

} // namespace veyla
