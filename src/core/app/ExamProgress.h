#pragma once

#include "model/ExamState.h"

namespace veyla {

// What the start guard needs of the shared exam session: besides whether it runs, whether it
// has ended and whether its report says every file reached the server.
class ExamProgress : public ExamState {
public:
    virtual bool hasEnded() const = 0;
    virtual bool isEverythingSent() const = 0;
};

} // namespace veyla
