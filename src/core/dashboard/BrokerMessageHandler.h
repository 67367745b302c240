#pragma once

#include "broker/MQTT.h"
#include "dashboard/Chat.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <string>

namespace veyla {

// Turns each instructor or companion message into its effect on the running exam. Messages
// arriving while no exam runs are dropped; a payload that does not decode is logged and
// changes nothing.
class BrokerMessageHandler {
public:
    // Everything the messages drive; the exam window implements it, tests record it.
    class Targets {
    public:
        virtual ~Targets() = default;
        virtual bool isRunning() const = 0;
        virtual void showMessenger() = 0;
        virtual void showInstructorMessage(const std::string& text) = 0;
        virtual void clearInstructorMessage() = 0;
        virtual void addTime(std::int64_t seconds) = 0;
        virtual void setMonitorType(std::int64_t type) = 0;
        virtual void companionOn() = 0;
        virtual void companionMinimized(bool minimized) = 0;
        virtual void companionDark(bool dark) = 0;
        virtual void setStream(bool on) = 0;
        virtual void removeStudent(const std::string& message) = 0;
        virtual void downloadScans() = 0;
    };

    static constexpr const char* removalMessage = "The instructor has REMOVED you from the event!";

    BrokerMessageHandler(Targets& targets, Chat& chat, const platform::Clock& clock, std::function<void(const std::string&)> log);

    // A payload as the broker channel delivers it.
    void handle(MQTT::Topic topic, const std::string& payload);
    void handle(const MQTT::Message& message);

    // The companion app announces one scan twice: only every other notice downloads.
    bool firstTimeDownload = true;

    // The support line for a payload that did not decode.
    static std::string decodeErrorLine(const std::string& error);

private:
    Targets& targets_;
    Chat& chat_;
    const platform::Clock& clock_;
    std::function<void(const std::string&)> log_;
};

} // namespace veyla
