#pragma once

#include "model/Url.h"

#include <optional>
#include <string>

namespace veyla {

// What the exam window needs of the restricted browser. The desktop adapts the browser service
// to it; tests record the calls.
class ExamBrowser {
public:
    virtual ~ExamBrowser() = default;
    // The exam page of the event, or the in-app exam page when the event has none.
    virtual void openExam(const std::optional<Url>& start) = 0;
    virtual void setRemainingTime(const std::string& text) = 0;
    // Replaces the browser by the close screen at the end of the exam.
    virtual void showCloseScreen() = 0;
    // The browser's windows go at the end of the exam (a removal shows no close screen).
    virtual void close() {}
    virtual void setCloseButtonTitle(const std::string&) {}
    // Everything has reached the server: the close screen lets the student leave.
    virtual void sendingDidFinish() {}
};

} // namespace veyla
