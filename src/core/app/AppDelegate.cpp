/*
 * Carries the client from launch, or from a URL the system hands it, to the first screen of a
 * session. A launch does housekeeping, then either asks about a second running copy or goes on to
 * load the face models and open the splash. A URL is either a companion-service message, delivered
 * at once, or a launch link, which is decoded and parsed half a second later. Invitation and quiz
 * links both wait for a version check, whose answer must pass the start guard and the update offer
 * before session state is reset and the login or quiz screen opens.
 */
#include "app/AppDelegate.h"

#include "app/PercentEncoding.h"
#include "app/ServiceMessage.h"
#include "app/SessionReset.h"
#include "app/StartGuard.h"
#include "app/StartupHousekeeping.h"

namespace veyla {

AppDelegate::AppDelegate(Parts parts) : parts_(std::move(parts)) {}

void AppDelegate::log(std::string_view message) const
{
    // Logging is optional; an empty log function drops the message.
    if (parts_.log)
        parts_.log(message);
}

void AppDelegate::applicationDidFinishLaunching()
{
    didFinishedLaunch = true;
    parts_.housekeeping.cleanLogFolder();
    parts_.housekeeping.writeSystemInfo(parts_.systemInfoText ? parts_.systemInfoText() : std::string());
    // The count includes this process, so 2 or more means another copy is already running; startup
    // then waits for the alert's answer in actionYesorNoToClose.
    if (parts_.shell.runningInstanceCount() >= 2) {
        parts_.shell.showTerminationAlert();
        return;
    }
    continueStartup(std::nullopt);
}

void AppDelegate::continueStartup(const std::optional<NewVersion>& version)
{
    parts_.shell.loadFaceModels();
    parts_.housekeeping.clearTemporaryExamFolder();
    parts_.shell.openSplash(version);
}

void AppDelegate::actionYesorNoToClose(const std::string& buttonTitle)
{
    auto other = parts_.shell.otherInstance();
    // The other copy may have ended while the alert was up; startup then simply goes on.
    if (!other) {
        continueStartup(std::nullopt);
        return;
    }
    // "No" hands over to the running copy and ends this one; any other title ends the other copy
    // and this one continues.
    if (buttonTitle == "No") {
        parts_.shell.activateInstance(*other);
        parts_.shell.terminate();
        return;
    }
    parts_.shell.terminateInstance(*other);
    continueStartup(std::nullopt);
}

void AppDelegate::applicationWillTerminate()
{
    parts_.shell.terminateApplications(ServiceMessage::serviceBundleIdentifier);
    parts_.shell.pauseDownloads();
}

void AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls)
{
    // An empty list still marks the launch as finished, so a later service message is delivered
    // rather than ending the client.
    if (urls.empty()) {
        didFinishedLaunch = true;
        return;
    }
    // Only the first URL is handled; the rest are ignored.
    const std::string& url = urls.front();
    if (ServiceMessage::isServiceMessage(url))
        handleServiceMessage(url);
    else
        handleLaunchLink(url);
}

void AppDelegate::handleServiceMessage(const std::string& url)
{
    if (!didFinishedLaunch) {
        // Started only to receive this message: nobody is there to use the client.
        log("Terminating...");
        parts_.shell.terminateApplications(ServiceMessage::serviceBundleIdentifier);
        parts_.shell.terminate();
        return;
    }
    // Delivery may give back a line to log.
    if (auto line = ServiceMessage::deliver(url, isRecording))
        log(*line);
}

void AppDelegate::handleLaunchLink(const std::string& url)
{
    didFinishedLaunch = true;
    auto text = percent::removingEncoding(url);
    if (!text) {
        log(LaunchLink::cannotDecode);
        return;
    }
    // Each link gets its own id, so several links arriving within the delay each keep their own
    // timer until it fires.
    const std::uint64_t id = nextLink_++;
    // The parse waits linkDelaySeconds (0.5 s); the map keeps the timer handle alive until then.
    pendingLinks_[id] = parts_.loop.after(platform::seconds(linkDelaySeconds), [this, id, text = *text] {
        std::string decoded = text; // the handle goes before the parse, with whatever owns this task
        pendingLinks_.erase(id);
        parseLaunchLink(decoded);
    });
}

void AppDelegate::parseLaunchLink(const std::string& text)
{
    auto parsed = LaunchLink::parse(text);
    for (const auto& line : parsed.log)
        log(line);
    if (!parsed.link)
        return;
    // A parsed link is either an invitation or a quiz.
    if (auto* invitation = std::get_if<LaunchLink::Invitation>(&*parsed.link)) {
        openInvitation(*invitation);
        return;
    }
    const auto& quiz = std::get<LaunchLink::Quiz>(*parsed.link);
    std::shared_ptr<Response::Event> event;
    // Building the event can throw AppError; the error is shown and no version check is sent.
    try {
        event = std::make_shared<Response::Event>(quiz.event());
    } catch (const AppError& error) {
        log(LaunchLink::eventFailed);
        parts_.shell.presentError(error);
        return;
    }
    openQuiz(quiz, std::move(event));
}

bool AppDelegate::mayStartSession(const Json& versionAnswer)
{
    // The guard goes first: the update notice replaces the window and clears the temporary
    // exam folder, which would lose a running exam or the files an ended one has not sent.
    if (auto error = StartGuard::check(parts_.exam)) {
        parts_.shell.presentError(*error);
        return false;
    }
    if (auto version = NewVersion::fromAnswer(versionAnswer)) {
        continueStartup(version);
        return false;
    }
    return true;
}

void AppDelegate::openInvitation(const LaunchLink::Invitation& invitation)
{
    std::weak_ptr<int> alive = alive_;
    // The check is retried until answered, so the answer may come long after the link; alive turns
    // it into a no-op if the delegate is gone by then.
    parts_.versionCheck(NewVersion::endpoint, [this, alive, invitation](const Json& answer) {
        if (alive.expired() || !mayStartSession(answer))
            return;
        parts_.sessionReset.run();
        parts_.response.isInvited = true;
        parts_.shell.speakWelcome();
        parts_.shell.openLogin(invitation.eventId, invitation.name);
    });
}

void AppDelegate::openQuiz(const LaunchLink::Quiz& quiz, std::shared_ptr<Response::Event> event)
{
    std::weak_ptr<int> alive = alive_;
    // Some quiz links ask for the older version endpoint.
    const Router::ClientCheck endpoint = quiz.usesOlderVersionEndpoint() ? NewVersion::olderEndpoint : NewVersion::endpoint;
    parts_.versionCheck(endpoint, [this, alive, quiz, event](const Json& answer) {
        if (alive.expired() || !mayStartSession(answer))
            return;
        // The session is worked out from the wall clock when the answer arrives, not when the link
        // came in.
        auto session = quiz.session(parts_.loop.clock().wallNow());
        // The reset runs before the new event and type are stored, so they are what remains after
        // it.
        parts_.sessionReset.run();
        parts_.response._event = event;
        parts_.response.eventType = 3;
        parts_.shell.speakWelcome();
        parts_.shell.openQuizScreen(session);
    });
}

} // namespace veyla
