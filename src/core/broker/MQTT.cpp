/*
 * Holds the broker channel's construction and teardown, topic naming, message parsing, logging and
 * the observer registry. The constructor shares a Gate with the library's threads and points it at
 * the main loop. The destructor clears that pointer under the gate's mutex before anything else,
 * then drops `alive_`, the timers, the pending publishes and the session. Topic and client names
 * are built from `eventId` and `studentId` as they stand in the configuration at the time of the
 * call.
 */
#include "broker/MQTT.h"

#include "broker/MQTTSession.h"
#include "model/Response.h"
#include "platform/BuildConfig.h"
#include "platform/Reachability.h"

#include <cstdlib>
#include <iostream>

namespace veyla {

namespace {

bool sameOwner(const MQTT::Owner& a, const MQTT::Owner& b)
{
    // Weak pointers that share a control block are the same owner, even after the object has
    // expired; two are equal when neither orders before the other.
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

std::string MQTT::Configuration::defaultHost()
{
    return platform::BuildConfig::brokerHost();
}

std::string MQTT::Configuration::defaultCertificateFolder()
{
    return platform::BuildConfig::resourcesFolder().string();
}

MQTT::MQTT(platform::MainLoop& loop, Configuration configuration, Dependencies dependencies)
    : loop_(loop), configuration_(std::move(configuration)), dependencies_(std::move(dependencies)),
      gate_(std::make_shared<Gate>())
{
    gate_->loop = &loop_;
    if (!dependencies_.isInternetReachable)
        dependencies_.isInternetReachable = [] { return platform::isInternetReachable(); };
}

MQTT::~MQTT()
{
    {
        std::lock_guard lock(gate_->mutex);
        gate_->loop = nullptr;
    }
    // Releasing `alive_` expires every weak copy, so posted closures that lock it return without
    // acting.
    alive_.reset();
    connectTimer_.invalidate();
    subscribeTimer_.invalidate();
    reachabilityTimer_.invalidate();
    presenceTimer_.invalidate();
    pendingPublishes_.clear();
    session_.reset();
}

std::optional<MQTT::EventIdentity> MQTT::identityOf(const Response& response)
{
    if (!response.hasEvent())
        return std::nullopt;
    const auto& e = response.event();
    return EventIdentity{e.studentCode, e.studentName, e.eventCode, e.mobile};
}

std::string MQTT::clientIdentifier() const
{
    // A student id of 42 gives "42publisher".
    return std::to_string(configuration_.studentId) + "publisher";
}

std::string MQTT::topicName(Topic topic) const
{
    const std::string student = std::to_string(configuration_.studentId);
    switch (topic) {
    // For event "E1" and student 42: "E1", "E1/42" and "E1/mobile_flag/42".
    case Topic::home: return configuration_.eventId;
    case Topic::sub: return configuration_.eventId + "/" + student;
    case Topic::mobileFlag: return configuration_.eventId + "/mobile_flag/" + student;
    }
    return {};
}

std::string MQTT::topicName(Publisher publisher) const
{
    switch (publisher) {
    case Publisher::online: return configuration_.eventId + "/online";
    case Publisher::mobileOnline: return configuration_.eventId + "/mobile/" + std::to_string(configuration_.studentId);
    }
    return {};
}

MQTT::Message MQTT::parseMessage(std::string_view payload, std::string_view topic) const
{
    // Only payloads from the mobile-flag topic are parsed as companion messages.
    return Message::parse(payload, topic == topicName(Topic::mobileFlag));
}

void MQTT::log(const std::string& line) const
{
    if (dependencies_.log)
        dependencies_.log(line);
    else
        std::cout << line << std::endl;
}

int MQTT::libraryClients() const
{
    return gate_->clients.load();
}

void MQTT::addObserver(const Owner& owner, Handler handler)
{
    std::lock_guard lock(observersMutex_);
    // Any earlier listener of the same owner is removed first, so each owner keeps one handler.
    std::erase_if(observers_, [&](const Observer& o) { return sameOwner(o.object, owner); });
    observers_.push_back(Observer{owner, std::move(handler)});
}

void MQTT::removeObserver(const Owner& owner)
{
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [&](const Observer& o) { return sameOwner(o.object, owner); });
}

} // namespace veyla
