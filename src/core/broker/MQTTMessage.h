#pragma once

#include "model/JsonReaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace veyla {

// The cases of a decoded broker message; each is a small value so that a listener can
// std::visit the message or std::get_if one case.
namespace mqtt_message {
struct publicChat { std::string value; bool operator==(const publicChat&) const = default; };
struct privateChat { std::string value; bool operator==(const privateChat&) const = default; };
struct warningChat { std::string value; bool operator==(const warningChat&) const = default; };
struct diffInDuration { std::int64_t seconds = 0; bool operator==(const diffInDuration&) const = default; };
struct monitorType { std::int64_t value = 0; bool operator==(const monitorType&) const = default; };
struct darkMode { bool value = false; bool operator==(const darkMode&) const = default; };
struct appMinimized { bool value = false; bool operator==(const appMinimized&) const = default; };
struct stream { bool value = false; bool operator==(const stream&) const = default; };
struct mobileOn { bool operator==(const mobileOn&) const = default; };
struct removeStudent { bool operator==(const removeStudent&) const = default; };
struct haveScanFile { bool operator==(const haveScanFile&) const = default; };
struct none { bool operator==(const none&) const = default; };
} // namespace mqtt_message

using MQTTMessageVariant =
    std::variant<mqtt_message::publicChat, mqtt_message::privateChat, mqtt_message::warningChat,
                 mqtt_message::diffInDuration, mqtt_message::monitorType, mqtt_message::darkMode,
                 mqtt_message::appMinimized, mqtt_message::stream, mqtt_message::mobileOn,
                 mqtt_message::removeStudent, mqtt_message::haveScanFile, mqtt_message::none>;

// An incoming instructor or companion message (MQTT::Message).
struct MQTTMessage : MQTTMessageVariant {
    using MQTTMessageVariant::MQTTMessageVariant;

    using publicChat = mqtt_message::publicChat;
    using privateChat = mqtt_message::privateChat;
    using warningChat = mqtt_message::warningChat;
    using diffInDuration = mqtt_message::diffInDuration;
    using monitorType = mqtt_message::monitorType;
    using darkMode = mqtt_message::darkMode;
    using appMinimized = mqtt_message::appMinimized;
    using stream = mqtt_message::stream;
    using mobileOn = mqtt_message::mobileOn;
    using removeStudent = mqtt_message::removeStudent;
    using haveScanFile = mqtt_message::haveScanFile;
    using none = mqtt_message::none;

    const MQTTMessageVariant& variant() const { return *this; }
    bool operator==(const MQTTMessage& other) const { return variant() == other.variant(); }

    // Decodes a payload. A companion-status payload (from the mobile-flag topic) has its own
    // shape. Throws AppError with the text of what is wrong; never anything else.
    static MQTTMessage parse(std::string_view payload, bool isMobileFlagTopic);

    // The case name ("publicChat", ...), for logs and tools.
    std::string name() const;
    // {"message": name, plus "value" or "seconds" when the case carries one}.
    Json toJson() const;
};

// A companion status: "MobileOn" is required; the other two count only when they are Booleans.
struct MobileFlagInfo {
    bool mobileOn = false;
    std::optional<bool> isDark;
    std::optional<bool> appMinimized;

    static MobileFlagInfo from(const Json& object); // throws AppError
};

} // namespace veyla
