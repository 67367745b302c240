/*
 * Drives a permission tutorial: start shows slides on a repeating timer, watches for the
 * permission, then runs a three-second countdown, a final check and the broker connection before
 * handing over to the dashboard. AutomationState retries the automation test every second until it
 * is granted, and its flags are read by the watch and the final check. Callbacks hold a weak
 * pointer to alive_ and do nothing once the object is gone; done_ and connecting_ stop late
 * answers from acting twice.
 */
#include "checks/SettingsTutorial.h"

namespace veyla {

void AutomationState::startTestLoop(platform::MainLoop& loop, Test test)
{
    // Set before the first test so permissionPresent does not start a second loop while this one
    // waits for an answer.
    running = true;
    step(loop, std::move(test));
}

void AutomationState::step(platform::MainLoop& loop, Test test)
{
    std::weak_ptr<int> alive = alive_;
    test([this, alive, &loop, test](bool result) {
        if (alive.expired())
            return;
        granted = result;
        if (result) {
            running = false;
            return;
        }
        // A refusal tries again a second later; running stays true until a test grants.
        retry_ = loop.after(platform::seconds(1), [this, alive, &loop, test] {
            if (!alive.expired())
                step(loop, test);
        });
    });
}

// Only 0 and 1 name a tutorial; any other value gives none.
std::optional<SettingsTutorial::Settings> SettingsTutorial::settingsFrom(long long raw)
{
    if (raw == 0)
        return Settings::screenRecord;
    if (raw == 1)
        return Settings::accessablity;
    return std::nullopt;
}

std::string SettingsTutorial::instruction(Settings settings)
{
    return std::string("Open System Preferences ->  Security and Privacy, and give ") +
           (settings == Settings::screenRecord ? "screen recording" : "Accessiblity & Automation") +
           " permission by following the steps";
}

SettingsTutorial::SettingsTutorial(Settings s, Parts parts, Screen screen)
    : settings(s), parts_(std::move(parts)), screen_(std::move(screen))
{
}

SettingsTutorial::~SettingsTutorial() = default;

void SettingsTutorial::start()
{
    screen_.showImage(showNextImage());
    slides_ = parts_.loop.every(platform::seconds(slideSeconds), [this] { screen_.showImage(showNextImage()); });
    setButton(tryAgain, true);
    watchPermission();
}

std::string SettingsTutorial::showNextImage()
{
    const bool screenRecord = settings == Settings::screenRecord;
    // Starting from index 0 the screen-recording slides run img1, 2scr, 3scr, img0 and repeat; the
    // accessibility ones run img1, 2acc, 3acc, 4acc, img0.
    if ((screenRecord && imageIndex == 3) || (!screenRecord && imageIndex == 4)) {
        imageIndex = 0;
        return "img0";
    }
    ++imageIndex;
    if (imageIndex > 1)
        return std::to_string(imageIndex) + (screenRecord ? "scr" : "acc");
    return "img" + std::to_string(imageIndex);
}

bool SettingsTutorial::permissionPresent()
{
    if (settings == Settings::accessablity) {
        // The flag may lag behind the real state until the background test answers.
        if (!parts_.automation.running)
            parts_.automation.startTestLoop(parts_.loop, parts_.testAutomation);
        return parts_.automation.granted;
    }
    // The screen-recording case grabs the display afresh on every call.
    return !parts_.screenRecordingError();
}

// A permission that is already there at the first look starts the countdown as a later tick
// would, so the student is never left at "Try Again" with nothing to wait for.
void SettingsTutorial::watchPermission()
{
    // Dropping the old watch keeps repeated calls from showTryAgain from stacking timers.
    watch_.invalidate();
    if (permissionPresent()) {
        startCountdown();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    watch_ = parts_.loop.every(platform::seconds(watchSeconds), [this, alive] {
        if (alive.expired() || !permissionPresent())
            return;
        watch_.invalidate();
        startCountdown();
    });
}

void SettingsTutorial::startCountdown()
{
    setButton("Launch in 3s", false);
    counter_ = 3;
    // Trace: ticks take 3, 2, 1; the first two show "Launch in 2s" and "Launch in 1s", the third
    // stops the timer and runs finalCheck about 3 s after the start.
    countdown_ = parts_.loop.every(platform::seconds(1), [this] {
        const int taken = counter_--;
        if (taken > 1) {
            setButton("Launch in " + std::to_string(counter_) + "s", false);
            return;
        }
        countdown_.invalidate();
        finalCheck();
    });
}

void SettingsTutorial::finalCheck()
{
    std::weak_ptr<int> alive = alive_;
    if (settings == Settings::screenRecord) {
        // The grab must still work after the countdown; an automation refusal then swaps this
        // tutorial for the accessibility one, and done_ silences further answers.
        if (parts_.screenRecordingError()) {
            showTryAgain();
            return;
        }
        parts_.testAutomation([this, alive](bool granted) {
            if (alive.expired() || done_)
                return;
            if (granted) {
                connectAndContinue();
                return;
            }
            done_ = true;
            screen_.replaceWith(Settings::accessablity);
        });
        return;
    }
    // The background flag must already be granted, and a fresh test then confirms it; a refusal
    // clears the flag so the watch waits again.
    if (!parts_.automation.running && !parts_.automation.granted)
        parts_.automation.startTestLoop(parts_.loop, parts_.testAutomation);
    if (!parts_.automation.granted) {
        showTryAgain();
        return;
    }
    parts_.testAutomation([this, alive](bool granted) {
        if (alive.expired() || done_)
            return;
        if (granted) {
            connectAndContinue();
            return;
        }
        parts_.automation.granted = false;
        showTryAgain();
    });
}

void SettingsTutorial::showTryAgain()
{
    setButton(tryAgain, true);
    watchPermission();
}

void SettingsTutorial::refresh()
{
    // Acts only while the button offers Try Again and the tutorial has not finished.
    if (buttonTitle_ != tryAgain || done_)
        return;
    if (settings == Settings::screenRecord) {
        // The grab itself is the request on a desktop that asks; the watch notices the answer.
        (void)parts_.screenRecordingError();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    parts_.testAutomation([this, alive](bool granted) {
        if (!alive.expired() && granted)
            connectAndContinue();
    });
}

void SettingsTutorial::connectAndContinue()
{
    // The countdown path and refresh can both arrive here; connecting_ lets only one broker
    // connection run, and the timers stop so no new check starts.
    if (connecting_ || done_)
        return;
    connecting_ = true;
    watch_.invalidate();
    countdown_.invalidate();
    std::weak_ptr<int> alive = alive_;
    parts_.connectBroker([this, alive](const std::optional<AppError>& error) {
        if (alive.expired() || done_)
            return;
        if (error) {
            // Dismissing the alert clears connecting_ and tries again, repeating until the broker
            // connects.
            screen_.alert("Unable to connect server",
                          "Please enter your system password to validate your computer in order to connect exam server",
                          [this, alive] {
                              if (alive.expired())
                                  return;
                              connecting_ = false;
                              connectAndContinue();
                          });
            return;
        }
        // done_ makes any pending test answer or alert retry return without acting.
        done_ = true;
        slides_.invalidate();
        screen_.closeAndShowDashboard();
    });
}

void SettingsTutorial::setButton(const std::string& title, bool enabled)
{
    // The title is kept because refresh compares it with tryAgain.
    buttonTitle_ = title;
    screen_.setButton(title, enabled);
}

} // namespace veyla
