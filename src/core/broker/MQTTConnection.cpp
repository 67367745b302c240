// Making, keeping and ending the connection: connect, subscribe, loss, reconnection, disconnect.
#include "broker/MQTT.h"

#include "broker/MQTTSession.h"

#include <mosquitto.h>

#include <algorithm>
#include <filesystem>

namespace veyla {

namespace {

constexpr const char* kIdentityFile = "Certificate.p12";
constexpr const char* kTrustFile = "Amazon-root-CA-1.pem";
constexpr double kMaxRetryDelaySeconds = 30;

// Why an event code cannot name the topics, or nothing when it can.
std::optional<std::string> unusableEventCode(const std::string& code)
{
    if (code.empty())
        return "Unable to connect to the broker without an event code";
    // Wildcards in a subscription would deliver other events' messages.
    if (code.find_first_of("+#") != std::string::npos)
        return "Unable to connect to the broker: the event code `" + code + "` contains a topic wildcard";
    return std::nullopt;
}

} // namespace

void MQTT::connect(Completion completion)
{
    const EventIdentity identity = dependencies_.currentEvent ? dependencies_.currentEvent().value_or(EventIdentity{}) : EventIdentity{};
    // Refused before anything changes: an empty topic is a malformed subscription, which the
    // broker answers by closing the connection, and the channel would come back in a loop.
    if (auto reason = unusableEventCode(identity.eventCode)) {
        if (completion)
            completion(AppError::custom(*reason));
        else
            log(*reason);
        return;
    }
    // A new connection does not wait for the old one's last acknowledgements.
    if (closing_)
        finishClosing("Disconnected from the broker");
    configuration_.studentId = identity.studentCode;
    configuration_.studentName = identity.studentName;
    configuration_.eventId = identity.eventCode;
    companionAllowed_ = identity.mobile;

    if (isConnected_) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    if (isConnectingInProgress_)
        return;

    isConnectingInProgress_ = true;
    reachabilityTimer_.invalidate();
    pendingConnect_ = std::move(completion);

    namespace fs = std::filesystem;
    const fs::path folder(configuration_.certificateFolder);
    std::error_code ec;
    if (!fs::is_regular_file(folder / kIdentityFile, ec) || !fs::is_regular_file(folder / kTrustFile, ec)) {
        failAttempt(AppError::custom("Unable to locate certificates!"));
        return;
    }

    ++generation_;
    try {
        session_ = std::make_unique<Session>(*this, (folder / kIdentityFile).string(), (folder / kTrustFile).string());
    } catch (const AppError& e) {
        failAttempt(e);
        return;
    }
    const auto generation = generation_;
    connectTimer_ = loop_.after(platform::seconds(connectTimeoutSeconds), [this, generation] {
        if (generation == generation_ && isConnectingInProgress_)
            failAttempt(AppError::custom("Unable to connect to the broker at " + configuration_.host + ":" +
                                         std::to_string(configuration_.port) + ": timed out"));
    });
}

void MQTT::failAttempt(const AppError& error)
{
    connectTimer_.invalidate();
    dropSession(error.what());
    isConnectingInProgress_ = false;
    if (auto completion = std::exchange(pendingConnect_, nullptr))
        completion(error);
    // An attempt made by the channel itself, after a lost connection, keeps trying: the
    // broker may come back later than the route does.
    if (reconnectWanted_ && !isConnected_ && !isConnectingInProgress_) {
        retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelaySeconds);
        waitForRouteThenReconnect();
    }
}

void MQTT::onConnected(std::uint64_t generation, int result)
{
    if (generation != generation_ || !isConnectingInProgress_ || !session_)
        return;
    if (result != 0) {
        failAttempt(AppError::custom("The broker at " + configuration_.host + ":" + std::to_string(configuration_.port) +
                                     " refused the connection: " + mosquitto_connack_string(result)));
        return;
    }
    connectTimer_.invalidate();
    session_->setEstablished();
    isConnected_ = true;
    isConnectingInProgress_ = false;
    retryDelay_ = 1;

    subscribed_ = {topicName(Topic::home), topicName(Topic::sub)};
    if (companionAllowed_)
        subscribed_.push_back(topicName(Topic::mobileFlag));
    std::vector<char*> topics;
    for (auto& t : subscribed_)
        topics.push_back(t.data());
    int mid = 0;
    int rc = mosquitto_subscribe_multiple(session_->client(), &mid, static_cast<int>(topics.size()), topics.data(), 1, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        log("Unable to subscribe topics `" + Session::errorText(rc) + "`");
        if (auto completion = std::exchange(pendingConnect_, nullptr))
            completion(std::nullopt);
        return;
    }
    subscribeMid_ = mid;
    subscribeTimer_ = loop_.after(platform::seconds(operationTimeoutSeconds), [this, generation] {
        if (generation == generation_ && subscribeMid_ >= 0) {
            log("Unable to subscribe topics `timed out`");
            onSubscribed(generation, false);
        }
    });
}

void MQTT::onSubscribed(std::uint64_t generation, bool granted)
{
    if (generation != generation_ || subscribeMid_ < 0)
        return;
    subscribeMid_ = -1;
    subscribeTimer_.invalidate();
    if (granted)
        listening_ = true;
    else
        log("Unable to subscribe topics `the broker refused the subscription`");
    if (auto completion = std::exchange(pendingConnect_, nullptr))
        completion(std::nullopt);
}

void MQTT::onLost(std::uint64_t generation, const std::string& reason)
{
    if (generation != generation_ || !session_)
        return;
    if (isConnectingInProgress_) {
        failAttempt(AppError::custom("Unable to connect to the broker at " + configuration_.host + ":" +
                                     std::to_string(configuration_.port) + ": " +
                                     (reason.empty() ? std::string("connection closed") : reason)));
        return;
    }
    if (closing_) {
        finishClosing("Connection to the broker lost");
        return;
    }
    connectionLost();
}

void MQTT::connectionLost()
{
    const bool subscribing = subscribeMid_ >= 0;
    dropSession("Connection to the broker lost");
    isConnected_ = false;
    if (subscribing) {
        if (auto completion = std::exchange(pendingConnect_, nullptr))
            completion(std::nullopt);
    }
    reconnectWanted_ = true;
    retryDelay_ = 1;
    waitForRouteThenReconnect();
}

void MQTT::dropSession(const std::string& reasonForPending, std::function<void()> closed)
{
    ++generation_;
    if (session_) {
        session_->setOnClosed(std::move(closed));
        session_.reset();
    } else if (closed) {
        loop_.post(std::move(closed));
    }
    listening_ = false;
    subscribeMid_ = -1;
    subscribeTimer_.invalidate();
    auto pending = std::exchange(pendingPublishes_, {});
    for (auto& p : pending)
        if (p.completion)
            p.completion(AppError::custom(reasonForPending));
}

void MQTT::waitForRouteThenReconnect()
{
    auto ticks = std::make_shared<int>(0);
    reachabilityTimer_ = loop_.every(platform::seconds(1), [this, ticks] {
        if (++*ticks < retryDelay_ || !dependencies_.isInternetReachable())
            return;
        reachabilityTimer_.invalidate();
        connect();
    });
}

void MQTT::disconnect(Completion completion)
{
    reconnectWanted_ = false;
    reachabilityTimer_.invalidate();
    connectTimer_.invalidate();
    configuration_.studentId = 0;
    configuration_.studentName.clear();
    configuration_.eventId.clear();

    closingCompletions_.push_back(std::move(completion));
    if (closing_)
        return;
    // A message published just before (the companion's end of the exam) is usually already on
    // its way: tearing the link down now would report it failed although the broker has it.
    if (isConnected_ && !pendingPublishes_.empty()) {
        closing_ = true;
        isConnected_ = false;
        return;
    }
    finishClosing("Disconnected from the broker");
}

void MQTT::finishClosing(const std::string& reasonForPending)
{
    closing_ = false;
    // The caller may connect again or quit once told: only after the client is really gone.
    dropSession(reasonForPending, [alive = std::weak_ptr<int>(alive_), completions = std::exchange(closingCompletions_, {})] {
        if (!alive.lock())
            return;
        for (const auto& completion : completions)
            if (completion)
                completion(std::nullopt);
    });
    isConnected_ = false;
    // An attempt still under way ends here; its caller hears of it rather than waiting forever.
    const bool wasConnecting = std::exchange(isConnectingInProgress_, false);
    if (auto pending = std::exchange(pendingConnect_, nullptr); pending && wasConnecting)
        pending(AppError::custom("Disconnected from the broker"));
}

} // namespace veyla
