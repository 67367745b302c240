#include "broker/MQTTMessage.h"

#include "model/AppError.h"
#include "model/Info.h"

#include <limits>

namespace veyla {

namespace {

constexpr std::string_view kChatSeparator = "#$%~*&^";

std::string asText(const Json& v)
{
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::int64_t asInteger(const Json& v)
{
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_string())
        return json::parseDecimal(v.get_ref<const std::string&>()).value_or(0);
    return 0;
}

bool asBool(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned())
        return v.get<std::int64_t>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return json::lowercased(v.get_ref<const std::string&>()) == "true";
    return false;
}

MQTTMessage fromInfo(const Json& object)
{
    if (!json::member(object, "value"))
        throw AppError::custom("Failed to create Info object!");
    const Info info(object);
    const std::string& type = info.topic;
    const Json* value = &info.value;

    if (type == "private_chat") {
        std::string text = asText(*value);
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
        if (__builtin_mul_overflow(asInteger(*value), std::int64_t{60}, &seconds))
            seconds = 0;
        return MQTTMessage::diffInDuration{seconds};
    }
    if (type == "monitor_type")
        return MQTTMessage::monitorType{asInteger(*value)};
    if (type == "stream")
        return MQTTMessage::stream{asBool(*value)};
    if (!asBool(*value))
        return MQTTMessage::none{};
    if (type == "remove_student")
        return MQTTMessage::removeStudent{};
    if (type == "have_scan_file")
        return MQTTMessage::haveScanFile{};
    throw AppError::custom("Unknown type `" + type + "`");
}

MQTTMessage fromMobileFlag(const Json& object)
{
    const MobileFlagInfo info = MobileFlagInfo::from(object);
    if (!info.mobileOn || (info.isDark && info.appMinimized))
        throw AppError::custom("Invalid MobileFlagInfo configuration");
    if (info.isDark)
        return MQTTMessage::darkMode{*info.isDark};
    if (info.appMinimized)
        return MQTTMessage::appMinimized{*info.appMinimized};
    return MQTTMessage::mobileOn{};
}

} // namespace

MobileFlagInfo MobileFlagInfo::from(const Json& object)
{
    auto mobileOn = json::strictBool(object, "MobileOn");
    if (!mobileOn)
        throw AppError::custom("Failed to create MobileFlagInfo object!");
    return MobileFlagInfo{*mobileOn, json::strictBool(object, "isDark"), json::strictBool(object, "AppMinimized")};
}

MQTTMessage MQTTMessage::parse(std::string_view payload, bool isMobileFlagTopic)
{
    Json object;
    try {
        object = Json::parse(payload.begin(), payload.end());
    } catch (const Json::exception& e) {
        throw AppError::custom(e.what());
    }
    if (!object.is_object())
        throw AppError::custom("The received string is not a valid JSON object!");
    return isMobileFlagTopic ? fromMobileFlag(object) : fromInfo(object);
}

std::string MQTTMessage::name() const
{
    static constexpr const char* names[] = {"publicChat", "privateChat", "warningChat", "diffInDuration",
                                            "monitorType", "darkMode", "appMinimized", "stream",
                                            "mobileOn", "removeStudent", "haveScanFile", "none"};
    static_assert(std::size(names) == std::variant_size_v<MQTTMessageVariant>);
    return names[index()];
}

Json MQTTMessage::toJson() const
{
    Json out{{"message", name()}};
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, diffInDuration>)
                out["seconds"] = m.seconds;
            else if constexpr (requires { m.value; })
                out["value"] = m.value;
        },
        variant());
    return out;
}

} // namespace veyla

namespace veyla {

std::string utf8Text(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        std::size_t good = len == 0 ? 0 : 1;
        if (len > 1 && i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi) {
            good = 2;
            while (good < len && i + good < n && (p[i + good] & 0xC0) == 0x80)
                ++good;
        }
        if (len != 0 && good == len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // A maximal invalid prefix becomes one replacement character.
            out.append(replacement);
            i += good == 0 ? 1 : good;
        }
    }
    return out;
}

} // namespace veyla
