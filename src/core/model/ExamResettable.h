#pragma once

namespace veyla {

// The part of the running exam session that the session record needs: a reset for the
// next session. Kept narrow so the records do not depend on the exam code.
class ExamResettable {
public:
    virtual ~ExamResettable() = default;
    virtual void reset() = 0;
};

} // namespace veyla
