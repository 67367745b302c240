#pragma once

#include "app/AppDelegate.h"
#include "app/NewVersion.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>

namespace veyla {

// What the splash screen decides: the version check, then after one second the login, or
// "Connection Failed" until the route returns. The screens only show what it chooses.
class SplashFlow {
public:
    static constexpr double loginDelaySeconds = 1.0;
    static constexpr double reachabilityPollSeconds = 1.0;
    static constexpr const char* connectionFailedTitle = "Connection Failed";
    static constexpr const char* connectionFailedMessage = "Check Your Internet Connection and Try again later";

    struct Screens {
        std::function<void(const NewVersion&)> showNewVersion;
        std::function<void()> showLogin;
        std::function<void()> showConnectionFailed;
    };

    SplashFlow(platform::MainLoop& loop, AppDelegate::VersionCheck versionCheck, std::function<bool()> reachable, Screens screens);

    // The splash appeared: with a known newer release it is offered at once, else the server is asked.
    void appear(const std::optional<NewVersion>& version);
    bool waitingForNetwork() const { return poll_.isValid(); }

private:
    void show(const std::optional<NewVersion>& version);
    void openLoginWhenReachable();

    platform::MainLoop& loop_;
    AppDelegate::VersionCheck versionCheck_;
    std::function<bool()> reachable_;
    Screens screens_;
    platform::TimerHandle delay_;
    platform::TimerHandle poll_;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

} // namespace veyla
