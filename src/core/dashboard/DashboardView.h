#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace veyla {

// The exam window's windows as its controller drives them: the dashboard itself and the side
// windows of the instructor's messages. The desktop implements it; tests record the calls.
class DashboardView {
public:
    virtual ~DashboardView() = default;

    virtual void setDashboardShown(bool shown) = 0;
    virtual void setSpinning(bool spinning) = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void showAlert(const std::string& text) = 0;
    // A question with "Ok" and "Cancel"; `answer` gets true for "Ok".
    virtual void confirm(const std::string& message, std::function<void(bool)> answer) = 0;
    // A close refused during the exam: the window gets out of the way instead.
    virtual void stepAside() = 0;

    virtual void showMessenger() = 0;
    virtual void showInstructorMessage(const std::string& text) = 0;
    // Clears the instructor-message window's text when that window exists.
    virtual void clearInstructorMessage() = 0;
    // The removal window; it offers no close until `canClose` says so.
    virtual void showRemoval(const std::string& message, std::function<bool()> canClose) = 0;
    // The scanned document arrived: the beep and the notice window.
    virtual void showNotice() = 0;
    // The messenger, instructor-message and warning windows go at the end of the exam.
    virtual void closeSideWindows() = 0;
    // Opens a file with the desktop's default program; false when nothing could be started.
    virtual bool openDocument(const std::filesystem::path& file) = 0;
};

} // namespace veyla
