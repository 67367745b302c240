#pragma once

#include <atomic>
#include <string>

namespace veyla {

// What the monitors need of the exam window; the desktop implements it, tests record calls.
class MonitorWindow {
public:
    // The recorded-session warning's message kinds.
    enum Warning { keepFaceInView = 0, companionMinimized = 1, companionDark = 2, focusOnExam = 3 };

    virtual ~MonitorWindow() = default;
    // Warnings and removals happen only while the dashboard is the screen shown.
    virtual bool isDashboardShown() const = 0;
    virtual void showWarning(int kind) = 0;
    // Ends the exam without a message (a student who stayed out of view).
    virtual void removeStudent() = 0;
    // The platform's standard error presentation (the screen recording's failures).
    virtual void showError(const std::string& text) = 0;
    // Brings the companion pairing window back with the pairing code for `pairingText`.
    virtual void showPairing(const std::string& pairingText) = 0;
};

// The instructor's waivers of a missing device, set by the device checks.
struct DeviceWaivers {
    std::atomic<bool> camera{false};
    std::atomic<bool> microphone{false};
};

} // namespace veyla
