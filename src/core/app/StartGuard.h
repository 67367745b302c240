#pragma once

#include "app/ExamProgress.h"
#include "model/AppError.h"

#include <optional>

namespace veyla {

// Keeps a new session from starting over a running exam or over an ended one whose files
// have not all been sent.
class StartGuard {
public:
    static constexpr const char* unsentFiles = "This app needs to send the exam files before launching another exam!";
    static constexpr const char* examRunning =
        "The exam is already running. Please end the exam properly if you want to launch another session.";

    // Nothing when a session may start; otherwise the error to present.
    static std::optional<AppError> check(const ExamProgress& exam);
};

} // namespace veyla
