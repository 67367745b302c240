/*
 * Decodes the JSON of the exam page and of the server into records. Each decode checks that it got
 * an object and that required members have the right type, and the message decodes report the
 * first problem through the error string. Integer members go through integer(), which also takes
 * floats with an integral value.
 */
#include "exammode/ExamModeRecords.h"

#include <cmath>

namespace veyla {

namespace {

// An integer, or a number with an integral value (the page's JSON.stringify writes 1 for 1.0).
std::optional<std::int64_t> integer(const Json& value)
{
    // An unsigned value above INT64_MAX, such as 2^63, gives nothing instead of wrapping.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                   ? std::nullopt
                   : std::optional<std::int64_t>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 9.2e18 stays below 2^63 (about 9.22e18), so the cast is defined; 3.0 gives 3, while 3.5,
        // NaN and infinity give nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

} // namespace

std::optional<EventClassData> EventClassData::decode(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    const Json* classId = json::member(object, "class_id");
    const Json* eventId = json::member(object, "event_id");
    // class_id is checked by integer below, so {"class_id":"7"} is refused.
    if (!classId || !eventId || !eventId->is_string())
        return std::nullopt;
    auto id = integer(*classId);
    if (!id)
        return std::nullopt;
    return EventClassData{*id, eventId->get<std::string>()};
}

std::optional<VideoAudioData> VideoAudioData::decode(const Json& object, std::string& error)
{
    if (!object.is_object()) {
        error = "the message is not an object";
        return std::nullopt;
    }
    // Both members are checked before either is read, so the reads below cannot fail.
    for (const char* key : {"questionId", "mediaType"}) {
        const Json* v = json::member(object, key);
        if (!v || !v->is_string()) {
            error = std::string("\"") + key + "\" is missing or not text";
            return std::nullopt;
        }
    }
    return VideoAudioData{object["questionId"].get<std::string>(), object["mediaType"].get<std::string>()};
}

std::optional<QuestionAnswer> QuestionAnswer::decode(const Json& object, std::string& error)
{
    if (!object.is_object()) {
        error = "the message is not an object";
        return std::nullopt;
    }
    QuestionAnswer a;
    // A missing or null member leaves its optional empty; any other non-text value fails the whole
    // message.
    for (auto [key, field] : {std::pair{"questionId", &a.questionId}, std::pair{"questionType", &a.questionType}}) {
        const Json* v = json::member(object, key);
        if (!v || v->is_null())
            continue;
        if (!v->is_string()) {
            error = std::string("\"") + key + "\" is not text";
            return std::nullopt;
        }
        *field = v->get<std::string>();
    }
    // Kept as any JSON type; ExamMode decides what it can send.
    if (const Json* v = json::member(object, "studentAnswer"); v && !v->is_null())
        a.studentAnswer = *v;
    if (const Json* v = json::member(object, "isLastQuestion"); v && !v->is_null()) {
        // 1.0 is taken as 1, while "1" as text is refused.
        a.isLastQuestion = integer(*v);
        if (!a.isLastQuestion) {
            error = "\"isLastQuestion\" is not an integer";
            return std::nullopt;
        }
    }
    return a;
}

} // namespace veyla
