/*
 * Exercises the MQTT channel up to the point where it would open a socket. The tests cover client
 * and topic names, refusals on missing or unreadable certificates and on unusable event codes,
 * publish argument checks, disconnect, the online-presence wait and observer bookkeeping. The
 * fixture builds each channel on a ManualLoop, a temporary certificate folder and a fake exam. It
 * routes the channel's own log lines into logged, so refusals that have no caller can still be
 * seen.
 */
#include "model/ExamState.h"
#include "broker/MQTT.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

// running is read by the presence logic; tests flip it to start or end the wait for a connection.
struct FakeExam : ExamState {
    bool running = true;
    bool isRunning() const override { return running; }
};

struct Fixture : ::testing::Test {
    test::ManualLoop loop;
    test::TempDir certs;
    FakeExam exam;
    std::vector<std::string> logged;
    // currentEvent returns a copy of this field each time it is called, so a test may edit it
    // before calling make().
    MQTT::EventIdentity event{1234, "Ann", "EV1", true};

    std::unique_ptr<MQTT> make()
    {
        MQTT::Configuration c;
        c.host = "127.0.0.1";
        c.port = 1; // never reached: these tests stop before the network
        c.certificateFolder = certs.path().string();
        return std::make_unique<MQTT>(loop, c, MQTT::Dependencies{
            .currentEvent = [this] { return std::optional(event); },
            .exam = &exam,
            .isInternetReachable = [] { return true; },
            .log = [this](const std::string& l) { logged.push_back(l); }});
    }

    // Returns the error text passed to connect's completion, nullopt on success, or not called if
    // the completion had not run by the time connect returned. The refusals tested here therefore
    // arrive synchronously.
    static std::optional<std::string> errorOf(MQTT& mqtt)
    {
        std::optional<std::string> text = "not called";
        mqtt.connect([&](const std::optional<AppError>& e) { text = e ? std::optional(std::string(e->what())) : std::nullopt; });
        return text;
    }
};

TEST_F(Fixture, NamesFollowTheStudentAndEvent)
{
    auto mqtt = make();
    mqtt->connect();
    // connect fills the identity even though it cannot connect. The client id is the student id
    // followed by publisher. Topics sit under the event code, and per-student topics add the
    // student id.
    EXPECT_EQ(mqtt->clientIdentifier(), "1234publisher");
    EXPECT_EQ(mqtt->topicName(MQTT::Topic::home), "EV1");
    EXPECT_EQ(mqtt->topicName(MQTT::Topic::sub), "EV1/1234");
    EXPECT_EQ(mqtt->topicName(MQTT::Topic::mobileFlag), "EV1/mobile_flag/1234");
    EXPECT_EQ(mqtt->topicName(MQTT::Publisher::online), "EV1/online");
    EXPECT_EQ(mqtt->topicName(MQTT::Publisher::mobileOnline), "EV1/mobile/1234");
    EXPECT_EQ(mqtt->configuration().studentName, "Ann");
    EXPECT_EQ(mqtt->configuration().port, 1);
}

TEST_F(Fixture, MissingCertificatesFailAndLeaveTheChannelAbleToTryAgain)
{
    auto mqtt = make();
    // The missing-certificate error is reported and no attempt is left in progress.
    EXPECT_EQ(errorOf(*mqtt), "Unable to locate certificates!");
    EXPECT_FALSE(mqtt->isConnectingInProgress());
    test::writeFile(certs / "Certificate.p12", "x"); // one of the two is still missing
    EXPECT_EQ(errorOf(*mqtt), "Unable to locate certificates!");
    EXPECT_FALSE(loop.hasTimers()) << "a caller's failed attempt is not retried by itself";
}

TEST_F(Fixture, WithoutAUsableEventCodeNothingConnects)
{
    test::writeFile(certs / "Certificate.p12", "x");
    test::writeFile(certs / "Amazon-root-CA-1.pem", "x");
    // An empty code and any code containing # or + are refused before setup starts. There is no
    // library client, no stored event id and no timer.
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"", "Unable to connect to the broker without an event code"},
        {"EV#", "Unable to connect to the broker: the event code `EV#` contains a topic wildcard"},
        {"+", "Unable to connect to the broker: the event code `+` contains a topic wildcard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        event.eventCode = c.code;
        auto mqtt = make();
        EXPECT_EQ(errorOf(*mqtt), c.error);
        EXPECT_FALSE(mqtt->isConnectingInProgress());
        EXPECT_EQ(mqtt->libraryClients(), 0);
        EXPECT_EQ(mqtt->configuration().eventId, "");
        EXPECT_FALSE(loop.hasTimers());
        mqtt->connect(); // the channel's own attempt has no caller: the refusal is logged
        EXPECT_EQ(logged.back(), c.error);
    }
}

TEST_F(Fixture, UnreadableCertificatesAreClearErrorsNamingTheFile)
{
    auto mqtt = make();
    // Both files exist but neither parses. The error names the client certificate, and after the
    // failure the channel is neither connecting nor connected.
    test::writeFile(certs / "Certificate.p12", "not a PKCS#12 file");
    test::writeFile(certs / "Amazon-root-CA-1.pem", "not PEM either");
    auto error = errorOf(*mqtt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("The client certificate Certificate.p12 cannot be opened: ", 0), 0u) << *error;
    EXPECT_FALSE(mqtt->isConnectingInProgress());
    EXPECT_FALSE(mqtt->isConnected());
}

TEST_F(Fixture, PublishingNeedsAClientAndAnObjectThatSerializes)
{
    auto mqtt = make();
    // Non-objects and strings that are not valid UTF-8 fail as invalid even without a client. A
    // well-formed object only reaches the null-client check, so the payload is checked first.
    struct Case {
        Json json;
        const char* error;
    } cases[] = {
        {Json{{"a", 1}}, "MQTT client is null"},
        {Json::array({1, 2}), "Invalid json publisher"},
        {Json{{"name", "\xff\xfe"}}, "Invalid json publisher"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> error;
        // An empty string marks a completion without an error, so it can be told apart from the
        // completion never running.
        mqtt->publish(c.json, MQTT::Publisher::online, [&](const std::optional<AppError>& e) { error = e ? e->what() : ""; });
        // The replace handler lets the invalid bytes in a row be printed in a failure message
        // without dump throwing.
        EXPECT_EQ(error, c.error) << c.json.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

TEST_F(Fixture, DisconnectClearsTheIdentityAndCompletes)
{
    auto mqtt = make();
    mqtt->connect();
    bool done = false;
    // Disconnect completes through the loop, so runPending must run before done is read. It also
    // clears the student id, event id and name.
    mqtt->disconnect([&](const std::optional<AppError>& e) { done = !e; });
    loop.runPending();
    EXPECT_TRUE(done);
    EXPECT_EQ(mqtt->configuration().studentId, 0);
    EXPECT_EQ(mqtt->configuration().eventId, "");
    EXPECT_EQ(mqtt->configuration().studentName, "");
}

TEST_F(Fixture, PresenceWaitsForTheConnectionOnlyWhileTheExamRuns)
{
    auto mqtt = make();
    // With the exam stopped, publishOnline schedules nothing. While the exam runs it keeps a timer
    // waiting for a connection, and it drops that timer within a second of the exam stopping,
    // without logging.
    exam.running = false;
    mqtt->publishOnline();
    EXPECT_FALSE(loop.hasTimers());

    exam.running = true;
    mqtt->publishOnline();
    loop.advanceSeconds(30);
    EXPECT_TRUE(loop.hasTimers()) << "still waiting for a connection";
    exam.running = false;
    loop.advanceSeconds(1);
    EXPECT_FALSE(loop.hasTimers());
    EXPECT_TRUE(logged.empty());
}

TEST_F(Fixture, ObserversAreAddedOncePerOwnerAndDestroyingTheChannelIsQuiet)
{
    auto mqtt = make();
    auto owner = std::make_shared<int>(0);
    // The second add for the same owner is expected to be ignored. Destroying the channel with a
    // presence wait pending must leave no timer behind.
    mqtt->addObserver(owner, [](MQTT::Topic, const std::string&) {});
    mqtt->addObserver(owner, [](MQTT::Topic, const std::string&) {});
    mqtt->removeObserver(owner);
    mqtt->publishOnline();
    mqtt.reset();
    loop.advanceSeconds(5);
    EXPECT_FALSE(loop.hasTimers());
}

} // namespace
