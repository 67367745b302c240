#include "monitor/MonitorMessages.h"

namespace veyla {

bool handleMonitorMessage(const MQTTMessage& message, bool examRunning, Monitor::Mobile& mobile, Monitor::MonitorStream& stream)
{
    if (const auto* m = std::get_if<MQTTMessage::monitorType>(&message.variant())) {
        stream.setMonitorType(static_cast<int>(m->value), [&mobile] { mobile.sendControl(false); });
        return true;
    }
    const bool companion = std::holds_alternative<MQTTMessage::stream>(message.variant()) ||
                           std::holds_alternative<MQTTMessage::mobileOn>(message.variant()) ||
                           std::holds_alternative<MQTTMessage::appMinimized>(message.variant()) ||
                           std::holds_alternative<MQTTMessage::darkMode>(message.variant());
    if (!companion)
        return false;
    if (!examRunning)
        return true;
    if (const auto* m = std::get_if<MQTTMessage::stream>(&message.variant()))
        mobile.stream(m->value);
    else if (std::holds_alternative<MQTTMessage::mobileOn>(message.variant()))
        mobile.mobileOn();
    else if (const auto* a = std::get_if<MQTTMessage::appMinimized>(&message.variant()))
        mobile.setAppMinimized(a->value);
    else if (const auto* d = std::get_if<MQTTMessage::darkMode>(&message.variant()))
        mobile.setDarkMode(d->value);
    return true;
}

} // namespace veyla
