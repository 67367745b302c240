/*
 * Sequences the splash. A known or fetched newer release is shown and both timers are cancelled.
 * Otherwise a one-second delay leads to the login, or to the connection-failed screen and a
 * one-second poll that opens the login once the route is reachable.
 */
#include "app/SplashFlow.h"

namespace veyla {

SplashFlow::SplashFlow(platform::MainLoop& loop, AppDelegate::VersionCheck versionCheck, std::function<bool()> reachable,
                       Screens screens)
    : loop_(loop), versionCheck_(std::move(versionCheck)), reachable_(std::move(reachable)), screens_(std::move(screens))
{
}

void SplashFlow::appear(const std::optional<NewVersion>& version)
{
    if (version) {
        show(version);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    // The weak copy of alive_ drops an answer that arrives after the flow is gone.
    versionCheck_(NewVersion::endpoint, [this, alive](const Json& answer) {
        if (!alive.expired())
            show(NewVersion::fromAnswer(answer));
    });
}

void SplashFlow::show(const std::optional<NewVersion>& version)
{
    if (version) {
        delay_.invalidate();
        poll_.invalidate();
        screens_.showNewVersion(*version);
        return;
    }
    delay_ = loop_.after(platform::seconds(loginDelaySeconds), [this] { openLoginWhenReachable(); });
}

void SplashFlow::openLoginWhenReachable()
{
    if (reachable_()) {
        screens_.showLogin();
        return;
    }
    screens_.showConnectionFailed();
    poll_ = loop_.every(platform::seconds(reachabilityPollSeconds), [this] {
        if (!reachable_())
            return;
        poll_.invalidate();
        screens_.showLogin();
    });
}

} // namespace veyla
