#pragma once

#include "model/AppError.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

// The last result of the automation test and whether a test loop runs: one record for the
// process, read and driven by the checks and the tutorial.
class AutomationState {
public:
    using Test = std::function<void(std::function<void(bool granted)>)>;

    bool granted = false;
    bool running = false;

    // Sets running and tests; a failure tests again 1 s later until the test passes.
    void startTestLoop(platform::MainLoop& loop, Test test);

private:
    void step(platform::MainLoop& loop, Test test);
    platform::TimerHandle retry_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The permissions tutorial without its window: the looping pictures, the watch until the
// permission is there, the three-second countdown, the final check, and the broker connection
// before the dashboard. Main loop only.
class SettingsTutorial {
public:
    enum class Settings { screenRecord = 0, accessablity = 1 };
    static std::optional<Settings> settingsFrom(long long raw);

    static constexpr const char* headline = "This program use screen record feature during the exam";
    static std::string instruction(Settings settings);
    static constexpr const char* tryAgain = "Try Again";
    static constexpr double slideSeconds = 3;
    static constexpr double watchSeconds = 0.5;

    struct Parts {
        platform::MainLoop& loop;
        AutomationState& automation;
        std::function<std::optional<std::string>()> screenRecordingError;
        AutomationState::Test testAutomation; // one run of the automation test
        std::function<void(std::function<void(const std::optional<AppError>&)>)> connectBroker;
    };
    struct Screen {
        std::function<void(const std::string& name)> showImage;
        // "Try Again" in white and enabled, or the countdown in black and disabled.
        std::function<void(const std::string& title, bool enabled)> setButton;
        std::function<void(const std::string& title, const std::string& message, std::function<void()> dismissed)> alert;
        std::function<void(Settings)> replaceWith; // a new tutorial in the same window
        std::function<void()> closeAndShowDashboard;
    };

    SettingsTutorial(Settings settings, Parts parts, Screen screen);
    ~SettingsTutorial();

    const Settings settings;
    long long imageIndex = -1;

    // The view is built: pictures and watch start.
    void start();
    // The button while it reads "Try Again".
    void refresh();
    // One slideshow step; returns the picture's name.
    std::string showNextImage();
    const std::string& buttonTitle() const { return buttonTitle_; }
    bool isCountingDown() const { return countdown_.isValid(); }

private:
    bool permissionPresent();
    void watchPermission();
    void startCountdown();
    void finalCheck();
    void showTryAgain();
    void connectAndContinue();
    void setButton(const std::string& title, bool enabled);

    Parts parts_;
    Screen screen_;
    std::string buttonTitle_ = tryAgain;
    platform::TimerHandle slides_;
    platform::TimerHandle watch_;
    platform::TimerHandle countdown_;
    int counter_ = 0;
    bool connecting_ = false;
    bool done_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace veyla
