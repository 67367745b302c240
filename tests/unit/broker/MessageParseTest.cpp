/*
 * Table tests for MQTT::Message::parse, which turns a broker payload into one message case or
 * throws AppError with a fixed text. Each Row gives the payload, whether it came on the companion
 * mobile-flag topic, and either the expected message or the error text. Further tests check that
 * MQTT::parseMessage picks the reading by topic, that malformed JSON errors carry the JSON
 * reader's text, and that toJson names the case.
 */
#include "broker/MQTT.h"

#include "ManualLoop.h"

#include <gtest/gtest.h>

using namespace veyla;
using M = MQTT::Message;

namespace {

struct Row {
    const char* payload;
    bool companionTopic;
    std::optional<M> expected; // absent: the row fails with `error`
    const char* error = "";
};

// Prints a row as its payload, so googletest's parameter output shows which row failed.
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.payload; }

// The instructor rows show these rules. Private chat keeps the text before the first separator,
// and non-string chat values become empty text. A duration in minutes becomes seconds, so 5 gives
// 300 and -2 gives -120, while non-integers, padded strings and values too large give 0. Stream
// accepts true in any case. A falsy value for a warning, removal, scan or unknown type yields
// none, and a truthy unknown type is an error.
class Parse : public ::testing::TestWithParam<Row> {};

// The companion rows show that MobileOn must be the boolean true. One boolean isDark or
// AppMinimized picks darkMode or appMinimized, and both together or MobileOn false are an invalid
// configuration. A non-boolean isDark is ignored. Each topic rejects the other topic's shape.
TEST_P(Parse, DecodesOrFailsWithItsText)
{
    const Row& row = GetParam();
    if (row.expected) {
        // The decoded message's JSON is printed on a mismatch, so the failure shows which case was
        // produced.
        M decoded = M::parse(row.payload, row.companionTopic);
        EXPECT_EQ(decoded, *row.expected) << decoded.toJson().dump();
    } else {
        // A row that decodes when it should fail is a failure. A thrown AppError must carry the
        // row's exact text.
        try {
            M decoded = M::parse(row.payload, row.companionTopic);
            ADD_FAILURE() << "decoded as " << decoded.toJson().dump();
        } catch (const AppError& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
}

// Instructor messages on the event and student topics.
INSTANTIATE_TEST_SUITE_P(Instructor, Parse, ::testing::Values(
    Row{R"({"user":"t","type":"private_chat","value":"Hello#$%~*&^42"})", false, M::privateChat{"Hello"}},
    Row{R"({"type":"private_chat","value":"a#$%~*&^b#$%~*&^c"})", false, M::privateChat{"a"}},
    Row{R"({"type":"private_chat","value":"no separator #$%~*&"})", false, M::privateChat{"no separator #$%~*&"}},
    Row{R"({"type":"private_chat","value":""})", false, M::privateChat{""}},
    Row{R"({"type":"private_chat","value":17})", false, M::privateChat{""}},
    Row{R"({"type":"public_chat","value":"to all"})", false, M::publicChat{"to all"}},
    Row{R"({"type":"worning_chat","value":"eyes on screen"})", false, M::warningChat{"eyes on screen"}},
    Row{R"({"type":"warning_chat","value":false})", false, M::none{}},
    Row{R"({"type":"diff_in_duration","value":"5"})", false, M::diffInDuration{300}},
    Row{R"({"type":"diff_in_duration","value":"-2"})", false, M::diffInDuration{-120}},
    Row{R"({"type":"diff_in_duration","value":"+3"})", false, M::diffInDuration{180}},
    Row{R"({"type":"diff_in_duration","value":7})", false, M::diffInDuration{420}},
    Row{R"({"type":"diff_in_duration","value":"five"})", false, M::diffInDuration{0}},
    Row{R"({"type":"diff_in_duration","value":" 5"})", false, M::diffInDuration{0}},
    Row{R"({"type":"diff_in_duration","value":2.5})", false, M::diffInDuration{0}},
    Row{R"({"type":"diff_in_duration","value":"9223372036854775807"})", false, M::diffInDuration{0}},
    Row{R"({"type":"diff_in_duration","value":18446744073709551615})", false, M::diffInDuration{0}},
    Row{R"({"type":"monitor_type","value":"2"})", false, M::monitorType{2}},
    Row{R"({"type":"monitor_type","value":3})", false, M::monitorType{3}},
    Row{R"({"type":"monitor_type","value":null})", false, M::monitorType{0}},
    Row{R"({"type":"stream","value":true})", false, M::stream{true}},
    Row{R"({"type":"stream","value":"TRUE"})", false, M::stream{true}},
    Row{R"({"type":"stream","value":0})", false, M::stream{false}},
    Row{R"({"type":"stream","value":"yes"})", false, M::stream{false}},
    Row{R"({"type":"remove_student","value":false})", false, M::none{}},
    Row{R"({"type":"remove_student","value":"TRUE"})", false, M::removeStudent{}},
    Row{R"({"type":"remove_student","value":1})", false, M::removeStudent{}},
    Row{R"({"type":"remove_student","value":0.5})", false, M::removeStudent{}},
    Row{R"({"type":"have_scan_file","value":true})", false, M::haveScanFile{}},
    Row{R"({"type":"have_scan_file","value":[]})", false, M::none{}},
    Row{R"({"type":"dance","value":1})", false, std::nullopt, "Unknown type `dance`"},
    Row{R"({"type":"dance","value":0})", false, M::none{}},
    Row{R"({"type":7,"value":true})", false, std::nullopt, "Unknown type ``"},
    Row{R"({"type":"public_chat"})", false, std::nullopt, "Failed to create Info object!"},
    Row{R"({"type":"public_chat","value":null})", false, M::publicChat{""}},
    Row{R"([{"type":"public_chat","value":"x"}])", false, std::nullopt, "The received string is not a valid JSON object!"},
    Row{R"("text")", false, std::nullopt, "The received string is not a valid JSON object!"}));

// Companion status on the mobile-flag topic: the same payload means something else there.
INSTANTIATE_TEST_SUITE_P(Companion, Parse, ::testing::Values(
    Row{R"({"MobileOn":true})", true, M::mobileOn{}},
    Row{R"({"MobileOn":true,"isDark":true})", true, M::darkMode{true}},
    Row{R"({"MobileOn":true,"isDark":false})", true, M::darkMode{false}},
    Row{R"({"MobileOn":true,"AppMinimized":true})", true, M::appMinimized{true}},
    Row{R"({"MobileOn":true,"isDark":"true"})", true, M::mobileOn{}},
    Row{R"({"MobileOn":true,"isDark":true,"AppMinimized":false})", true, std::nullopt, "Invalid MobileFlagInfo configuration"},
    Row{R"({"MobileOn":false})", true, std::nullopt, "Invalid MobileFlagInfo configuration"},
    Row{R"({"MobileOn":false,"isDark":true})", true, std::nullopt, "Invalid MobileFlagInfo configuration"},
    Row{R"({"MobileOn":"true"})", true, std::nullopt, "Failed to create MobileFlagInfo object!"},
    Row{R"({"MobileOn":1})", true, std::nullopt, "Failed to create MobileFlagInfo object!"},
    Row{R"({"type":"public_chat","value":"x"})", true, std::nullopt, "Failed to create MobileFlagInfo object!"},
    Row{R"({"MobileOn":true})", false, std::nullopt, "Failed to create Info object!"}));

TEST(Parse, MalformedJsonFailsWithTheReadersText)
{
    // An empty string, a truncated object, plain text, a misspelt literal and invalid UTF-8 all
    // fail inside the JSON reader. Its message contains parse error.
    for (const char* payload : {"", "{", "not json", "{\"type\":\"stream\",\"value\":tru}", "{\"a\":\"\xff\"}"}) {
        try {
            M::parse(payload, false);
            ADD_FAILURE() << payload;
        } catch (const AppError& e) {
            EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
        }
    }
}

TEST(Parse, TheTopicDecidesWhichShapeIsRead)
{
    test::ManualLoop loop;
    // Only currentEvent is supplied. The channel needs the filled identity to know the event code
    // and student id in the topic names.
    MQTT mqtt(loop, {}, {.currentEvent = [] { return MQTT::EventIdentity{1234, "Ann", "EV1", true}; }});
    mqtt.connect(); // fills the identity; certificates are missing so nothing connects
    // Only this student's mobile-flag topic reads the companion shape. The same payload on the
    // student topic is read as an instructor message and throws.
    EXPECT_EQ(mqtt.parseMessage(R"({"MobileOn":true})", "EV1/mobile_flag/1234"), M{M::mobileOn{}});
    EXPECT_THROW(mqtt.parseMessage(R"({"MobileOn":true})", "EV1/1234"), AppError);
    EXPECT_EQ(mqtt.parseMessage(R"({"type":"public_chat","value":"hi"})", "EV1"), M{M::publicChat{"hi"}});
}

TEST(MessageJson, NamesTheCaseAndItsValue)
{
    // toJson puts the case name under message and its data under a key chosen per case: seconds
    // for a duration, value for chat text, and no extra key for a removal.
    EXPECT_EQ(M(M::diffInDuration{300}).toJson(), (Json{{"message", "diffInDuration"}, {"seconds", 300}}));
    EXPECT_EQ(M(M::privateChat{"hi"}).toJson(), (Json{{"message", "privateChat"}, {"value", "hi"}}));
    EXPECT_EQ(M(M::removeStudent{}).toJson(), (Json{{"message", "removeStudent"}}));
}

} // namespace
