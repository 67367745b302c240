/*
 * Decodes a broker payload into a message and turns each kind into one Targets call, or into a
 * chat line for private messages. Both handle overloads check isRunning first, so a message
 * arriving after the exam ends is dropped even if it decoded. A decode failure arrives as an
 * AppError and becomes one log line built by decodeErrorLine, with nothing else touched.
 */
#include "dashboard/BrokerMessageHandler.h"

#include "model/AppError.h"

#include <type_traits>

namespace veyla {

BrokerMessageHandler::BrokerMessageHandler(Targets& targets, Chat& chat, const platform::Clock& clock,
                                           std::function<void(const std::string&)> log)
    : targets_(targets), chat_(chat), clock_(clock), log_(std::move(log))
{
}

std::string BrokerMessageHandler::decodeErrorLine(const std::string& error)
{
    // Support staff search the logs for this line as the earlier clients wrote it.
    return "Error `" + error + "` on file `Controller/Base/ExamViewController.cpp` at line `176`";
}

void BrokerMessageHandler::handle(MQTT::Topic topic, const std::string& payload)
{
    if (!targets_.isRunning())
        return;
    std::optional<MQTT::Message> message;
    // Only AppError is caught here; any other exception thrown by parse leaves this method.
    try {
        message = MQTT::Message::parse(payload, topic == MQTT::Topic::mobileFlag);
    } catch (const AppError& error) {
        if (log_)
            log_(decodeErrorLine(error.what()));
        return;
    }
    // message is always set here, because the catch branch returned.
    handle(*message);
}

void BrokerMessageHandler::handle(const MQTT::Message& message)
{
    // Checked again because this overload is public and can be called without the payload
    // overload.
    if (!targets_.isRunning())
        return;
    std::visit(
        [this](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            // Message kinds not named in this chain compile to nothing and are ignored.
            if constexpr (std::is_same_v<M, MQTT::Message::privateChat>) {
                // A private line is stored as not the student's (isMe false), stamped with the
                // local wall time, and then the messenger window is raised.
                chat_.append({m.value, Chat::timeText(clock_.wallNow()), false});
                targets_.showMessenger();
            } else if constexpr (std::is_same_v<M, MQTT::Message::publicChat> || std::is_same_v<M, MQTT::Message::warningChat>) {
                // An empty public or warning text clears the instructor window instead of showing
                // an empty message.
                if (m.value.empty())
                    targets_.clearInstructorMessage();
                else
                    targets_.showInstructorMessage(m.value);
            } else if constexpr (std::is_same_v<M, MQTT::Message::diffInDuration>) {
                targets_.addTime(m.seconds);
            } else if constexpr (std::is_same_v<M, MQTT::Message::monitorType>) {
                targets_.setMonitorType(m.value);
            } else if constexpr (std::is_same_v<M, MQTT::Message::darkMode>) {
                targets_.companionDark(m.value);
            } else if constexpr (std::is_same_v<M, MQTT::Message::appMinimized>) {
                targets_.companionMinimized(m.value);
            } else if constexpr (std::is_same_v<M, MQTT::Message::mobileOn>) {
                targets_.companionOn();
            } else if constexpr (std::is_same_v<M, MQTT::Message::stream>) {
                targets_.setStream(m.value);
            } else if constexpr (std::is_same_v<M, MQTT::Message::removeStudent>) {
                targets_.removeStudent(removalMessage);
            } else if constexpr (std::is_same_v<M, MQTT::Message::haveScanFile>) {
                // The flag toggles: notices 1, 3 and 5 download and clear it, while notices 2 and
                // 4 only set it back.
                if (firstTimeDownload) {
                    firstTimeDownload = false;
                    targets_.downloadScans();
                } else {
                    firstTimeDownload = true;
                }
            }
        },
        message.variant());
}

} // namespace veyla
