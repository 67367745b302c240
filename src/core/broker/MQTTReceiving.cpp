// Incoming messages: those of the subscribed topics go, as UTF-8 text, to every listener.
#include "broker/MQTT.h"

#include "model/Utf8.h"

namespace veyla {

void MQTT::onMessage(std::uint64_t generation, const std::string& topicName, const std::string& payload)
{
    if (generation != generation_ || !listening_)
        return;
    // The i-th subscribed name maps to order[i], giving home, sub and mobileFlag in that order; if
    // two names match, the later one wins, and unmatched topics are dropped.
    static constexpr Topic order[] = {Topic::home, Topic::sub, Topic::mobileFlag};
    std::optional<Topic> topic;
    for (std::size_t i = 0; i < subscribed_.size() && i < std::size(order); ++i)
        if (subscribed_[i] == topicName)
            topic = order[i];
    if (!topic)
        return;
    const std::string text = utf8Text(payload);

    // Observers are copied under the lock so handlers run without it; each call is posted to the
    // loop and skipped if its owner expired meanwhile.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    for (auto& o : observers)
        loop_.post([o, topic = *topic, text] {
            if (!o.object.expired())
                o.handler(topic, text);
        });
    std::lock_guard lock(observersMutex_);
    // Expired observers are pruned only after dispatch.
    std::erase_if(observers_, [](const Observer& o) { return o.object.expired(); });
}

} // namespace veyla
