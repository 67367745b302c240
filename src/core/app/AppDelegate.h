#pragma once

#include "app/ExamProgress.h"
#include "app/LaunchLink.h"
#include "app/NewVersion.h"
#include "model/AppError.h"
#include "model/Publishable.h"
#include "model/Response.h"
#include "platform/MainLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

class SessionReset;
class StartupHousekeeping;

// Everything between the system starting the client (or handing it a URL) and the first
// screen of a session. The windows, alerts, speech and other programs belong to the
// desktop, which implements Shell.
class AppDelegate {
public:
    class Shell {
    public:
        virtual ~Shell() = default;
        // Running copies of this client, this one included.
        virtual int runningInstanceCount() = 0;
        // The second-instance question; its button comes back through actionYesorNoToClose.
        virtual void showTerminationAlert() = 0;
        // The first running copy that is not this process, if any.
        virtual std::optional<std::int64_t> otherInstance() = 0;
        virtual void terminateInstance(std::int64_t instance) = 0;
        virtual void activateInstance(std::int64_t instance) = 0;
        virtual void loadFaceModels() = 0;
        virtual void openSplash(const std::optional<NewVersion>& version) = 0;
        virtual void openLogin(const std::string& eventId, const std::optional<std::string>& name) = 0;
        // The good-luck notice, or the notice that the session has expired or not started.
        virtual void openQuizScreen(Response::Event::Session session) = 0;
        virtual void presentError(const AppError& error) = 0;
        virtual void speakWelcome() = 0;
        virtual void terminateApplications(std::string_view bundleIdentifier) = 0;
        virtual void terminate() = 0;
        virtual void pauseDownloads() = 0;
    };

    // Sends the version check to the endpoint (retried until answered) and calls back on the loop.
    using VersionCheck = std::function<void(Router::ClientCheck endpoint, std::function<void(const Json& answer)> onAnswer)>;
    using Log = std::function<void(std::string_view)>;

    struct Parts {
        platform::MainLoop& loop;
        Shell& shell;
        Response& response;
        const ExamProgress& exam;
        SessionReset& sessionReset;
        StartupHousekeeping& housekeeping;
        std::function<std::string()> systemInfoText;
        VersionCheck versionCheck;
        Log log;
    };

    static constexpr double linkDelaySeconds = 0.5;

    explicit AppDelegate(Parts parts);

    // Whether the companion service program reports that it records.
    Publishable<bool> isRecording{false};
    bool didFinishedLaunch = false;

    void applicationDidFinishLaunching();
    void applicationOpenURLs(const std::vector<std::string>& urls);
    void applicationWillTerminate();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // The second-instance alert's buttons: "No" keeps the running copy, anything else replaces it.
    void actionYesorNoToClose(const std::string& buttonTitle);

private:
    void continueStartup(const std::optional<NewVersion>& version); // from loading the models on
    void handleServiceMessage(const std::string& url);
    void handleLaunchLink(const std::string& url);
    void parseLaunchLink(const std::string& text);
    // Runs the start guard, then offers a newer release; true when the session may open.
    bool mayStartSession(const Json& versionAnswer);
    void openInvitation(const LaunchLink::Invitation& invitation);
    void openQuiz(const LaunchLink::Quiz& quiz, std::shared_ptr<Response::Event> event);
    void log(std::string_view message) const;

    Parts parts_;
    std::map<std::uint64_t, platform::TimerHandle> pendingLinks_;
    std::uint64_t nextLink_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(); // version answers after destruction do nothing
};

} // namespace veyla
