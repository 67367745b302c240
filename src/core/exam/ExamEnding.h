#pragma once

#include <functional>
#include <string>

namespace veyla {

// The parts of the client that the end of an exam drives, in the order Exam::endExam calls
// them. The exam window implements it over the broker, the browser, its side windows, the
// monitors and the close screen.
class ExamEnding {
public:
    virtual ~ExamEnding() = default;
    // Only for events with a companion device: the companion control message "End_Exam" true.
    virtual void publishCompanionEnd() = 0;
    virtual void markCancellable() = 0;
    // Removes the window's broker observer and disconnects.
    virtual void disconnectBroker() = 0;
    // The restricted browser and the side windows that may be open.
    virtual void closeBrowserAndSideWindows() = 0;
    // A removal shows its message; an ordinary end replaces the window by the close screen.
    virtual void showRemoval(const std::string& message) = 0;
    virtual void showCloseScreen() = 0;
    // Program scanning, camera and microphone captures (closing their episodes), companion
    // streaming and the monitor stream.
    virtual void stopMonitors() = 0;
    // The companion recording, then the screen recording; `done` once both are composed.
    virtual void composeRecordings(std::function<void()> done) = 0;
    virtual void setCloseButtonTitle(const std::string& title) = 0;
    // Everything that had to reach the server has: the student may close the client.
    virtual void sendingDidFinish() = 0;
};

} // namespace veyla
