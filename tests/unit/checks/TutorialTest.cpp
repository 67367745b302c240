/*
 * Tests SettingsTutorial, DeviceScaner and PairingCode on a ManualLoop whose virtual time moves
 * only when a test advances it. The tutorial fixture fakes the screen recording check, the
 * automation test and the broker connection through fields flipped between steps, and records
 * every picture name, button state, alert, replacement tutorial and dashboard opening. The
 * tutorial tests follow one run from watching for a permission through the three-second countdown
 * to connecting. The last two tests check that a microphone disappearing is reported once and that
 * pairing codes encode Latin-1 text.
 */
#include "ManualLoop.h"

#include "checks/DeviceScaner.h"
#include "checks/PairingCode.h"
#include "checks/SettingsTutorial.h"
#include "platform/DevicePresence.h"

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::test;
using Settings = SettingsTutorial::Settings;

namespace {

struct TutorialTest : ::testing::Test {
    ManualLoop loop;
    // Shared with the tutorial, which sets `granted` from the automation test's result.
    AutomationState automation;
    bool screenAllowed = false;
    bool automationAllowed = true;
    int automationTests = 0;
    bool brokerUp = true;
    int connects = 0;

    std::vector<std::string> images;
    std::vector<std::pair<std::string, bool>> buttons;
    std::vector<std::function<void()>> alerts;
    std::vector<Settings> replacements;
    int dashboards = 0;
    std::unique_ptr<SettingsTutorial> tutorial;

    // Each call replaces the tutorial, starts it and delivers the work its start posted.
    void open(Settings settings)
    {
        SettingsTutorial::Parts parts{
            loop, automation,
            [this]() -> std::optional<std::string> {
                if (screenAllowed)
                    return std::nullopt;
                return std::string("Can't record screen!");
            },
            [this](std::function<void(bool)> done) {
                ++automationTests;
                loop.post([this, done] { done(automationAllowed); });
            },
            [this](std::function<void(const std::optional<AppError>&)> done) {
                ++connects;
                // Read at call time, so flipping brokerUp changes only later attempts.
                const bool up = brokerUp;
                loop.post([up, done] { done(up ? std::nullopt : std::optional<AppError>(AppError::custom("down"))); });
            }};
        SettingsTutorial::Screen screen{[this](const std::string& name) { images.push_back(name); },
                                        [this](const std::string& title, bool enabled) { buttons.emplace_back(title, enabled); },
                                        [this](const std::string&, const std::string&, std::function<void()> dismissed) {
                                            alerts.push_back(std::move(dismissed));
                                        },
                                        [this](Settings s) { replacements.push_back(s); },
                                        [this] { ++dashboards; }};
        tutorial = std::make_unique<SettingsTutorial>(settings, std::move(parts), std::move(screen));
        tutorial->start();
        loop.runPending();
    }
    // Empty until the tutorial sets a button.
    std::string title() const { return buttons.empty() ? "" : buttons.back().first; }
};

TEST_F(TutorialTest, PicturesLoopEveryThreeSeconds)
{
    open(Settings::screenRecord);
    // One picture at start and one every 3 s: six in 15 s, wrapping after the four screen
    // recording pictures.
    loop.advanceSeconds(15);
    EXPECT_THAT(images, ::testing::ElementsAre("img0", "img1", "2scr", "3scr", "img0", "img1"));
    images.clear();
    automationAllowed = false;
    open(Settings::accessablity);
    images.clear();
    // With the index reset, the first showNextImage returns img0; the accessibility set has five
    // pictures before it wraps.
    tutorial->imageIndex = -1;
    for (int i = 0; i < 6; ++i)
        images.push_back(tutorial->showNextImage());
    EXPECT_THAT(images, ::testing::ElementsAre("img0", "img1", "2acc", "3acc", "4acc", "img0"));
    EXPECT_EQ(SettingsTutorial::instruction(Settings::accessablity),
              "Open System Preferences ->  Security and Privacy, and give Accessiblity & Automation permission by following the steps");
    // 2 matches no Settings value.
    EXPECT_EQ(SettingsTutorial::settingsFrom(2), std::nullopt);
}

TEST_F(TutorialTest, GrantedWhileWatchingCountsDownThenConnectsAndOpensTheDashboard)
{
    open(Settings::screenRecord);
    EXPECT_EQ(title(), "Try Again");
    loop.advanceSeconds(2);
    screenAllowed = true;
    // The watch notices the grant within half a second and starts the countdown with the button
    // disabled.
    loop.advanceSeconds(0.5);
    EXPECT_EQ(title(), "Launch in 3s");
    EXPECT_FALSE(buttons.back().second);
    loop.advanceSeconds(1);
    EXPECT_EQ(title(), "Launch in 2s");
    loop.advanceSeconds(1);
    EXPECT_EQ(title(), "Launch in 1s");
    EXPECT_EQ(dashboards, 0);
    // At zero the tutorial connects to the broker and opens the dashboard, once only.
    loop.advanceSeconds(1);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(dashboards, 1);
    loop.advanceSeconds(30);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(TutorialTest, PermissionAlreadyThereStartsTheCountdownAtOnce)
{
    screenAllowed = true;
    open(Settings::screenRecord);
    EXPECT_EQ(title(), "Launch in 3s");
    loop.advanceSeconds(3);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(TutorialTest, AutomationRefusedAtTheEndOfTheScreenTutorialHandsOver)
{
    screenAllowed = true;
    automationAllowed = false;
    open(Settings::screenRecord);
    // At the countdown's end the automation test fails, so the accessibility tutorial replaces
    // this one.
    loop.advanceSeconds(3);
    EXPECT_EQ(replacements, std::vector<Settings>{Settings::accessablity});
    EXPECT_EQ(dashboards, 0);
}

TEST_F(TutorialTest, AccessibilityTakenAwayBeforeTheFinalCheckGoesBackToTryAgain)
{
    automationAllowed = true;
    open(Settings::accessablity);
    EXPECT_TRUE(automation.granted);
    // The first automation test granted it; the next watch tick starts the countdown.
    loop.advanceSeconds(0.5);
    EXPECT_EQ(title(), "Launch in 3s") << "granted by the first test loop, seen by the next watch tick";
    automationAllowed = false;
    // The final check finds automation refused, clears `granted` and re-enables "Try Again".
    loop.advanceSeconds(3);
    EXPECT_FALSE(automation.granted);
    EXPECT_EQ(title(), "Try Again");
    EXPECT_TRUE(buttons.back().second);
    EXPECT_EQ(dashboards, 0);
    automationAllowed = true; // the test loop retries each second
    loop.advanceSeconds(5);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(TutorialTest, BrokerDownAlertsAfterEveryDismissalUntilItConnects)
{
    screenAllowed = true;
    brokerUp = false;
    open(Settings::screenRecord);
    loop.advanceSeconds(3);
    ASSERT_EQ(alerts.size(), 1u);
    alerts.back()();
    loop.runPending();
    ASSERT_EQ(alerts.size(), 2u);
    brokerUp = true;
    alerts.back()();
    loop.runPending();
    // Three attempts: two refused, each followed by an alert, then one that connects.
    EXPECT_EQ(connects, 3);
    EXPECT_EQ(dashboards, 1);
}

// Reports whatever the test sets, so a device can vanish between ticks.
struct Devices : platform::DevicePresence {
    bool camera = true, microphone = true;
    bool hasCamera() override { return camera; }
    bool hasMicrophone() override { return microphone; }
};

TEST(DeviceScanerTest, AMicrophoneThatGoesIsReportedOnceWithinFiveSeconds)
{
    ManualLoop loop;
    Devices devices;
    DeviceScaner scaner(loop, devices);
    auto owner = std::make_shared<int>(0);
    std::vector<int> reports;
    scaner.addObserver(owner, [&](const int& s) { reports.push_back(s); });
    scaner.watchMicrophone = true;
    scaner.startWatching();
    loop.advanceSeconds(7);
    devices.microphone = false;
    // The microphone vanished at 7 s and is reported by 10 s, once only, however long it stays
    // gone.
    loop.advanceSeconds(3);
    EXPECT_EQ(reports, std::vector<int>{DeviceScaner::micDeactived});
    loop.advanceSeconds(60);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(PairingCodeTest, LatinOneTextAndTheCode)
{
    EXPECT_EQ(PairingCode::latin1("Ana Mar\xc3\xad" "a"), std::string("Ana Mar\xed" "a"));
    EXPECT_EQ(PairingCode::latin1("\xe2\x82\xac"), std::nullopt); // the euro sign is outside it
    // The code is a square grid of width by width cells, one `dark` flag per cell.
    const auto code = PairingCode::encode("Veyla@#@1234@#@EV1@#@Test Student@#@2@#@1");
    EXPECT_GE(code.width, 21);
    EXPECT_EQ(code.dark.size(), static_cast<std::size_t>(code.width * code.width));
    EXPECT_TRUE(code.at(0, 0)) << "a finder pattern's corner";
    // Text with a character outside Latin-1 still encodes, but to a different grid.
    const auto other = PairingCode::encode("Veyla@#@1234@#@EV1@#@Tes\xe2\x82\xac@#@2@#@1");
    EXPECT_NE(other.dark, code.dark);
}

} // namespace
