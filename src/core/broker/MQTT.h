#pragma once

#include "broker/MQTTMessage.h"
#include "model/AppError.h"
#include "platform/MainLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

class CameraState;
class CompanionState;
class ExamState;
class Response;

// The one broker connection of the client: MQTT 3.1.1 over TLS with the client's certificate,
// the topics addressed to this student, decoded instructor and companion messages for the
// listeners, and the student's presence.
//
// Every public operation is called on the main loop; every completion and every listener
// runs there too (the library's network thread only posts). addObserver/removeObserver may
// be called from any thread.
class MQTT {
public:
    using Message = MQTTMessage;
    using Completion = std::function<void(const std::optional<AppError>&)>;

    struct Configuration {
        std::int64_t studentId = 0;
        std::string studentName;
        std::string eventId;
        std::string host = defaultHost();
        int port = 8883;
        // Where "Certificate.p12" and "Amazon-root-CA-1.pem" are; the build's resources by default.
        std::string certificateFolder = defaultCertificateFolder();

        // The build's broker host (VEYLA_BROKER overrides it in a development build).
        static std::string defaultHost();
        // The build's resources folder (VEYLA_RESOURCES overrides it in a development build).
        static std::string defaultCertificateFolder();
    };

    enum class Topic { home, sub, mobileFlag };
    enum class Publisher { online, mobileOnline };

    // What a connection takes from the current event record.
    struct EventIdentity {
        std::int64_t studentCode = 0;
        std::string studentName;
        std::string eventCode;
        bool mobile = false; // the event allows a companion device
    };

    // The identity of the session's current event; absent when there is none. Meant for
    // Dependencies::currentEvent.
    static std::optional<EventIdentity> identityOf(const Response& response);

    struct Dependencies {
        // The current event, read at each connect; absent before a session has one.
        std::function<std::optional<EventIdentity>()> currentEvent{};
        const ExamState* exam = nullptr;
        const CameraState* camera = nullptr;
        const CompanionState* companion = nullptr;
        // Reachability of the default route; the platform's by default.
        std::function<bool()> isInternetReachable{};
        // The client log; standard output when not given.
        std::function<void(const std::string&)> log{};
    };

    using Handler = std::function<void(Topic, const std::string& payload)>;
    using Owner = std::weak_ptr<const void>;

    // The library pings when the link has been quiet for its keep-alive and drops the link when
    // the answer has not come by the next one, so the keep-alive it announces is the ping interval.
    static constexpr int pingIntervalSeconds = 15;
    static constexpr double connectTimeoutSeconds = 15;
    // A subscription or a publish unanswered for this long fails; an unacknowledged publish
    // also drops the connection, which is then made again.
    static constexpr double operationTimeoutSeconds = 15;

    MQTT(platform::MainLoop& loop, Configuration configuration, Dependencies dependencies);
    ~MQTT();
    MQTT(const MQTT&) = delete;
    MQTT& operator=(const MQTT&) = delete;

    // Refused at once, with an error, without an event code: the topics are named after it.
    void connect(Completion completion = {});
    // Publishes still waiting for their acknowledgement get it (each within its own time-out)
    // before the link goes; meanwhile the channel counts as disconnected and refuses new ones.
    // The completion runs once the library's client is stopped and destroyed.
    void disconnect(Completion completion = {});
    void publishOnline();
    // Serializes an object and publishes it with QoS 1.
    void publish(const Json& json, Publisher publisher, Completion completion = {});
    void publish(const std::string& text, Publisher publisher, Completion completion = {});
    void publish(const char* text, Publisher publisher, Completion completion = {})
    {
        publish(std::string(text), publisher, std::move(completion));
    }

    // An owner has at most one listener: adding again replaces the earlier one.
    void addObserver(const Owner& owner, Handler handler);
    void removeObserver(const Owner& owner);

    // Throws AppError with the reason when the payload is not a message this client knows.
    Message parseMessage(std::string_view payload, std::string_view topic) const;

    std::string topicName(Topic topic) const;
    std::string topicName(Publisher publisher) const;
    std::string clientIdentifier() const;

    const Configuration& configuration() const { return configuration_; }
    bool isConnected() const { return isConnected_; }
    bool isConnectingInProgress() const { return isConnectingInProgress_; }
    // The topics of the last subscription request, in order.
    const std::vector<std::string>& subscribedTopics() const { return subscribed_; }
    // Library clients of this channel not yet destroyed (a dropped one closes on a thread of its own).
    int libraryClients() const;

    // The fixed pass phrase of the client's PKCS#12 identity.
    static constexpr const char* certificatePassphrase = "vy";

private:
    class Session;
    struct Link;
    struct Gate {
        std::mutex mutex; // guards loop
        platform::MainLoop* loop = nullptr;
        std::atomic<int> clients{0};
    };
    struct PendingPublish {
        int mid = 0;
        Completion completion;
        platform::TimerHandle timeout;
    };
    struct Observer {
        Owner object;
        Handler handler;
    };

    void failAttempt(const AppError& error);
    void onConnected(std::uint64_t generation, int result);
    void onSubscribed(std::uint64_t generation, bool granted);
    void onLost(std::uint64_t generation, const std::string& reason);
    void onPublished(std::uint64_t generation, int mid);
    void onPublishTimedOut(std::uint64_t generation, int mid);
    // The completion of a publish still waiting for its acknowledgement, taken off the list.
    std::optional<Completion> takePendingPublish(int mid);
    // A connection that was up is gone: drop it and make it again once the route is back.
    void connectionLost();
    void onMessage(std::uint64_t generation, const std::string& topic, const std::string& payload);
    // Ends the session; pending publishes fail with the reason, and `closed` runs on the loop
    // once the library's client has been destroyed.
    void dropSession(const std::string& reasonForPending, std::function<void()> closed = {});
    // The teardown a disconnect asked for, once its pending publishes have their answer (or now).
    void finishClosing(const std::string& reasonForPending);
    void waitForRouteThenReconnect();
    void scheduleNextPresence(bool cameraWasOn);
    bool cameraIsOn() const;
    void log(const std::string& line) const;

    platform::MainLoop& loop_;
    Configuration configuration_;
    Dependencies dependencies_;
    bool companionAllowed_ = false;

    std::unique_ptr<Session> session_;
    std::uint64_t generation_ = 0;
    bool isConnected_ = false;
    bool isConnectingInProgress_ = false;
    bool listening_ = false;
    bool reconnectWanted_ = false; // set by a lost connection, cleared by disconnect()
    bool closing_ = false; // disconnect() waits for pending publishes
    std::vector<Completion> closingCompletions_;
    double retryDelay_ = 1;
    std::vector<std::string> subscribed_;
    Completion pendingConnect_;
    std::vector<PendingPublish> pendingPublishes_;
    platform::TimerHandle connectTimer_;
    platform::TimerHandle subscribeTimer_;
    platform::TimerHandle reachabilityTimer_;
    platform::TimerHandle presenceTimer_;
    int subscribeMid_ = -1;
    double presenceWaited_ = 0;
    std::uint64_t presenceRun_ = 0; // a newer presence chain silences the older one

    mutable std::mutex observersMutex_; // guards observers_
    std::vector<Observer> observers_;

    std::shared_ptr<Gate> gate_; // the library's threads post through it; closed on destruction
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted tasks hold it weakly
};

} // namespace veyla
