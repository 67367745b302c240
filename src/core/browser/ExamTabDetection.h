#pragma once

#include <string_view>

namespace veyla::browser {

// For sessions started from a quiz link: the quiz's attempt page starts the exam and its
// review page ends it. Every page of an attempt carries "attempt.php?attempt", so the start
// is reported once per session, and so is the end.
class ExamTabDetection {
public:
    enum class Step { none, startExam, endExam };

    // An allowed main-frame navigation of any tab. `eventType` 3 is a quiz link session.
    Step navigated(std::string_view address, int eventType);
    // A new session.
    void reset() { started_ = ended_ = false; }

    bool started() const { return started_; }
    bool ended() const { return ended_; }

private:
    bool started_ = false;
    bool ended_ = false;
};

} // namespace veyla::browser
