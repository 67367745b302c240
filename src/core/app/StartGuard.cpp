/*
 * An ended exam is checked before a running one, so an ended exam whose files were all sent lets a
 * new session start whatever isRunning reports.
 */
#include "app/StartGuard.h"

namespace veyla {

std::optional<AppError> StartGuard::check(const ExamProgress& exam)
{
    if (exam.hasEnded()) {
        if (exam.isEverythingSent())
            return std::nullopt;
        return AppError::custom(unsentFiles);
    }
    if (exam.isRunning())
        return AppError::custom(examRunning);
    return std::nullopt;
}

} // namespace veyla
