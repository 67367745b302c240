// Publishing with QoS 1: each message waits for its acknowledgement for a bounded time.
#include "broker/MQTT.h"

#include "broker/MQTTSession.h"

#include <mosquitto.h>

#include <algorithm>

namespace veyla {

void MQTT::publish(const Json& json, Publisher publisher, Completion completion)
{
    std::string text;
    try {
        // Both a non-object and any exception thrown by dump are reported to the completion with
        // the same message.
        if (!json.is_object())
            throw AppError::custom("Invalid json publisher");
        text = json.dump();
    } catch (const std::exception&) {
        if (completion)
            completion(AppError::custom("Invalid json publisher"));
        return;
    }
    publish(text, publisher, std::move(completion));
}

void MQTT::publish(const std::string& text, Publisher publisher, Completion completion)
{
    // Without a session or a connection the message fails at once and nothing is queued.
    if (!session_ || !isConnected_) {
        if (completion)
            completion(AppError::custom("MQTT client is null"));
        return;
    }
    const std::string topic = topicName(publisher);
    int mid = 0;
    // The message is sent with QoS 1 and is not retained; the library fills mid, which later
    // matches the acknowledgement.
    int rc = mosquitto_publish(session_->client(), &mid, topic.c_str(), static_cast<int>(text.size()), text.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (completion)
            completion(AppError::custom(Session::errorText(rc)));
        return;
    }
    // The generation is captured so that a timeout firing after the session changes is ignored.
    const auto generation = generation_;
    // Every accepted message waits here with its completion and a timeout; whichever of the
    // acknowledgement and the timeout comes first removes it.
    pendingPublishes_.push_back(PendingPublish{
        mid, std::move(completion),
        loop_.after(platform::seconds(operationTimeoutSeconds), [this, generation, mid] { onPublishTimedOut(generation, mid); })});
}

std::optional<MQTT::Completion> MQTT::takePendingPublish(int mid)
{
    // Returns nullopt once the entry has been taken, so the acknowledgement and the timeout can
    // never both complete the same message.
    auto it = std::find_if(pendingPublishes_.begin(), pendingPublishes_.end(), [mid](const auto& p) { return p.mid == mid; });
    if (it == pendingPublishes_.end())
        return std::nullopt;
    Completion completion = std::move(it->completion);
    pendingPublishes_.erase(it);
    return completion;
}

void MQTT::onPublished(std::uint64_t generation, int mid)
{
    if (generation != generation_)
        return;
    // nullopt signals success; an empty completion is skipped.
    if (auto completion = takePendingPublish(mid); completion && *completion)
        (*completion)(std::nullopt);
    // While closing, the last outstanding acknowledgement finishes the close.
    if (closing_ && pendingPublishes_.empty())
        finishClosing("Disconnected from the broker");
}

// A broker that takes a message but never acknowledges it is not really there: the message
// fails, and the connection is dropped and made again rather than trusted further.
void MQTT::onPublishTimedOut(std::uint64_t generation, int mid)
{
    // Timeouts from an older session, or arriving while neither connected nor closing, are
    // ignored.
    if (generation != generation_ || (!isConnected_ && !closing_))
        return;
    auto completion = takePendingPublish(mid);
    if (!completion)
        return;
    // During a close the message fails without a reconnect, and the close finishes once nothing is
    // pending.
    if (closing_) {
        if (*completion)
            (*completion)(AppError::custom("The broker did not acknowledge the message in time"));
        if (closing_ && pendingPublishes_.empty())
            finishClosing("Disconnected from the broker");
        return;
    }
    log("The broker did not acknowledge a message: dropping the connection");
    // The connection is dropped before the completion runs, so the completion already sees it
    // down.
    connectionLost();
    if (*completion)
        (*completion)(AppError::custom("The broker did not acknowledge the message in time"));
}

} // namespace veyla
