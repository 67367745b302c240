/*
 * Tests how the exam window reacts to broker messages, using table-driven cases and two fixtures.
 * Each MessageCase pairs a topic and a JSON payload with the exact, ordered lines the recording
 * fakes must log. The parameterized fixture starts an exam and then clears the start-up calls, so
 * that only the message's own effects are compared. The fault fixture checks that broken or
 * unknown payloads are logged and change nothing, and that messages arriving before the exam runs
 * are dropped without logging. A last test fixes the chat time format.
 */
#include "DashboardFakes.h"

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::test;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The name also becomes the generated test's suffix through the instantiation's name lambda, so it
// must be unique and a valid identifier. The name "timeAdded" also switches on the extra time
// check.
struct MessageCase {
    const char* name;
    MQTT::Topic topic;
    const char* payload;
    // An empty list means the message must leave no recorded call at all.
    std::vector<std::string> effects;
};

struct BrokerMessages : ::testing::TestWithParam<MessageCase>, DashboardWorld {
    void SetUp() override
    {
        // The event is set before make builds the exam and the controller. The exam must be
        // started because receive needs the listener that the controller installs only once the
        // exam runs.
        setEvent();
        make();
        startExam();
        // This drops the start-up lines (dashboard, spinner, upload, monitors, listening), so that
        // ElementsAreArray sees only what the message caused.
        calls.lines.clear();
    }
};

TEST_P(BrokerMessages, DriveTheirEffect)
{
    const auto& c = GetParam();
    const auto before = exam->time;
    receive(c.payload, c.topic);
    EXPECT_THAT(calls.lines, ElementsAreArray(c.effects));
    // For diff_in_duration, a value of 10 must add exactly 600 to the exam time while producing no
    // recorded call.
    if (std::string(c.name) == "timeAdded")
        EXPECT_EQ(*exam->time, *before + 600);
}

const MQTT::Topic sub = MQTT::Topic::sub;
const MQTT::Topic flag = MQTT::Topic::mobileFlag;

// The warning case uses the type spelled "worning_chat", exactly as sent. Markup passes through
// untouched, an empty public chat clears the message, companion flags arrive on the mobileFlag
// topic, and remove_student with false does nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokerMessages,
    ::testing::Values(
        MessageCase{"privateChat", sub, R"({"user":"t","type":"private_chat","value":"hi"})", {"messenger"}},
        MessageCase{"publicChat", sub, R"({"user":"t","type":"public_chat","value":"Ten minutes left"})", {"instructor message Ten minutes left"}},
        MessageCase{"publicMarkup", sub, R"({"user":"t","type":"public_chat","value":"<b>bold</b>"})", {"instructor message <b>bold</b>"}},
        MessageCase{"warningChat", sub, R"({"user":"t","type":"worning_chat","value":"Eyes on screen"})", {"instructor message Eyes on screen"}},
        MessageCase{"emptyPublicClears", sub, R"({"user":"t","type":"public_chat","value":""})", {"instructor message cleared"}},
        MessageCase{"timeAdded", sub, R"({"user":"t","type":"diff_in_duration","value":10})", {}},
        MessageCase{"monitorType", sub, R"({"user":"t","type":"monitor_type","value":0})", {"monitor type 0"}},
        MessageCase{"streamOn", sub, R"({"user":"t","type":"stream","value":true})", {"stream true"}},
        MessageCase{"streamOff", sub, R"({"user":"t","type":"stream","value":false})", {"stream false"}},
        MessageCase{"companionOn", flag, R"({"MobileOn":true})", {"companion on"}},
        MessageCase{"companionDark", flag, R"({"MobileOn":true,"isDark":true})", {"companion dark true"}},
        MessageCase{"companionMinimized", flag, R"({"MobileOn":true,"AppMinimized":false})", {"companion minimized false"}},
        MessageCase{"scanNotice", sub, R"({"user":"m","type":"have_scan_file","value":true})", {"download scans"}},
        MessageCase{"falseFlagIsNothing", sub, R"({"user":"t","type":"remove_student","value":false})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// No exam is started here, so each test decides whether the broker listener exists.
struct BrokerMessageFaults : ::testing::Test, DashboardWorld {
    void SetUp() override
    {
        setEvent();
        make();
    }
};

TEST_F(BrokerMessageFaults, MalformedPayloadsAreLoggedAndChangeNothing)
{
    startExam();
    calls.lines.clear();
    const auto time = exam->time;
    // These are invalid JSON, a JSON array instead of an object, an unknown type, and an object
    // without user or value. Each must be ignored.
    for (const char* payload : {"{not json", "[1,2]", R"({"user":"t","type":"teleport","value":true})", R"({"type":"public_chat"})"})
        receive(payload);
    // A mobile flag that only says MobileOn false is expected to be logged as an invalid
    // configuration.
    receive(R"({"MobileOn":false})", MQTT::Topic::mobileFlag);
    EXPECT_THAT(calls.lines, IsEmpty());
    EXPECT_EQ(exam->time, time);
    EXPECT_TRUE(chat.messages.empty());
    const auto log = logText();
    // The full wording is matched, including the source location the controller reports, so
    // rewording that error breaks this test.
    EXPECT_THAT(log, HasSubstr("Error `Unknown type `teleport`` on file `Controller/Base/ExamViewController.cpp` at line `176`"));
    EXPECT_THAT(log, HasSubstr("Error `Invalid MobileFlagInfo configuration`"));
}

TEST_F(BrokerMessageFaults, NothingHappensBeforeTheExamRuns)
{
    controller->appear();
    // The handler is reached directly because no listener has been installed while the exam is not
    // running.
    BrokerMessageHandler& handler = controller->messageHandler();
    handler.handle(MQTT::Topic::sub, R"({"user":"t","type":"private_chat","value":"early"})");
    handler.handle(MQTT::Topic::sub, "{not json");
    EXPECT_THAT(calls.lines, ElementsAreArray({"dashboard shown", "spinner on"}));
    EXPECT_TRUE(chat.messages.empty());
    // Even the unparseable payload must log no error while no exam runs.
    EXPECT_THAT(logText(), ::testing::Not(HasSubstr("Error `")));
}

TEST(ChatTime, HasNoLeadingZeros)
{
    std::tm t{};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // Fields are printed without padding, so 9, 5 and 7 give "9:5:7". Two-digit values appear as
    // they are.
    EXPECT_EQ(Chat::timeText(t), "9:5:7");
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 10;
    EXPECT_EQ(Chat::timeText(t), "23:59:10");
}

} // namespace
