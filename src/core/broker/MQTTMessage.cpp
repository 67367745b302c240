/*
 * Decodes a broker payload into one case of MQTTMessage, and turns a message back into JSON for
 * logs and tools. parse reads the text and requires a JSON object. It then hands the object to
 * fromMobileFlag for the companion-status topic, or to fromInfo otherwise. fromInfo picks the case
 * from the Info topic string and reads the value leniently through asText, asInteger and asBool.
 * Every failure reaches the caller as AppError. name and toJson depend on the names table
 * following the order of the variant's alternatives.
 */
#include "broker/MQTTMessage.h"

#include "model/AppError.h"
#include "model/Info.h"

#include <limits>

namespace veyla {

namespace {

// Private chat text is cut at the first occurrence of this separator.
constexpr std::string_view kChatSeparator = "#$%~*&^";

std::string asText(const Json& v)
{
    // Any non-string value gives an empty text rather than an error, so a numeric chat value
    // becomes "".
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::int64_t asInteger(const Json& v)
{
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Unsigned values above the int64 maximum become 0 instead of wrapping; 2^63 gives 0.
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    // A string goes through json::parseDecimal, and 0 stands in when that yields nothing.
    if (v.is_string())
        return json::parseDecimal(v.get_ref<const std::string&>()).value_or(0);
    return 0;
}

bool asBool(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    // Any non-zero number reads as true, so 2 and -1 both count.
    if (v.is_number_integer() || v.is_number_unsigned())
        return v.get<std::int64_t>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    // A string counts as true only when json::lowercased turns it into "true"; every other string
    // is false.
    if (v.is_string())
        return json::lowercased(v.get_ref<const std::string&>()) == "true";
    return false;
}

MQTTMessage fromInfo(const Json& object)
{
    // The "value" member is checked before Info is built, so an object without it fails with this
    // message.
    if (!json::member(object, "value"))
        throw AppError::custom("Failed to create Info object!");
    const Info info(object);
    const std::string& type = info.topic;
    const Json* value = &info.value;

    if (type == "private_chat") {
        std::string text = asText(*value);
        // Text A followed by the separator and then B keeps only A; text with no separator stays
        // whole.
        if (auto cut = text.find(kChatSeparator); cut != std::string::npos)
            text.erase(cut);
        return MQTTMessage::privateChat{text};
    }
    if (type == "public_chat")
        return MQTTMessage::publicChat{asText(*value)};
    if (type == "worning_chat")
        return MQTTMessage::warningChat{asText(*value)};
    if (type == "diff_in_duration") {
        // A minute count too large to be stated in seconds is nonsense: no change of time.
        std::int64_t seconds = 0;
        // For example, 5 minutes gives 300 seconds.
        if (__builtin_mul_overflow(asInteger(*value), std::int64_t{60}, &seconds))
            seconds = 0;
        return MQTTMessage::diffInDuration{seconds};
    }
    if (type == "monitor_type")
        return MQTTMessage::monitorType{asInteger(*value)};
    if (type == "stream")
        return MQTTMessage::stream{asBool(*value)};
    // The remaining topics carry no data. A value that reads as false yields none before the topic
    // is even looked at, so an unknown topic with a false value does not throw.
    if (!asBool(*value))
        return MQTTMessage::none{};
    if (type == "remove_student")
        return MQTTMessage::removeStudent{};
    if (type == "have_scan_file")
        return MQTTMessage::haveScanFile{};
    // Only an unknown topic whose value reads as true reaches this point.
    throw AppError::custom("Unknown type `" + type + "`");
}

MQTTMessage fromMobileFlag(const Json& object)
{
    const MobileFlagInfo info = MobileFlagInfo::from(object);
    // The check tests presence, not value: isDark and AppMinimized both present, even as false, is
    // rejected, as is MobileOn false.
    if (!info.mobileOn || (info.isDark && info.appMinimized))
        throw AppError::custom("Invalid MobileFlagInfo configuration");
    // The stored Boolean is passed on as it is, so isDark false gives darkMode{false}.
    if (info.isDark)
        return MQTTMessage::darkMode{*info.isDark};
    if (info.appMinimized)
        return MQTTMessage::appMinimized{*info.appMinimized};
    return MQTTMessage::mobileOn{};
}

} // namespace

MobileFlagInfo MobileFlagInfo::from(const Json& object)
{
    // MobileOn is required; the other two optionals go into the result as json::strictBool returns
    // them.
    auto mobileOn = json::strictBool(object, "MobileOn");
    if (!mobileOn)
        throw AppError::custom("Failed to create MobileFlagInfo object!");
    return MobileFlagInfo{*mobileOn, json::strictBool(object, "isDark"), json::strictBool(object, "AppMinimized")};
}

MQTTMessage MQTTMessage::parse(std::string_view payload, bool isMobileFlagTopic)
{
    Json object;
    try {
        // Parse errors are rethrown as AppError with the library's text, so callers catch a single
        // type.
        object = Json::parse(payload.begin(), payload.end());
    } catch (const Json::exception& e) {
        throw AppError::custom(e.what());
    }
    // Arrays and scalars parse successfully but are rejected here.
    if (!object.is_object())
        throw AppError::custom("The received string is not a valid JSON object!");
    return isMobileFlagTopic ? fromMobileFlag(object) : fromInfo(object);
}

std::string MQTTMessage::name() const
{
    static constexpr const char* names[] = {"publicChat", "privateChat", "warningChat", "diffInDuration",
                                            "monitorType", "darkMode", "appMinimized", "stream",
                                            "mobileOn", "removeStudent", "haveScanFile", "none"};
    // The assertion catches a count mismatch only; reordering the variant without reordering this
    // table would give wrong names.
    static_assert(std::size(names) == std::variant_size_v<MQTTMessageVariant>);
    return names[index()];
}

Json MQTTMessage::toJson() const
{
    Json out{{"message", name()}};
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            // diffInDuration writes under "seconds", cases with a value member write under
            // "value", and empty cases carry only "message"; stream{true} gives
            // {"message":"stream","value":true}.
            if constexpr (std::is_same_v<T, diffInDuration>)
                out["seconds"] = m.seconds;
            else if constexpr (requires { m.value; })
                out["value"] = m.value;
        },
        variant());
    return out;
}

} // namespace veyla
