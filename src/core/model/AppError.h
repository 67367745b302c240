#pragma once

#include <stdexcept>
#include <string>

namespace veyla {

// The client's one error type: a text shown to the student or written to the log.
class AppError : public std::runtime_error {
public:
    static AppError custom(const std::string& text) { return AppError(text); }
    std::string text() const { return what(); }

private:
    explicit AppError(const std::string& text) : std::runtime_error(text) {}
};

} // namespace veyla
