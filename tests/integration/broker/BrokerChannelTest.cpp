/*
 * Integration tests of the MQTT channel against a broker process that each test starts anew, using
 * certificates made once per suite. channel() wires fake exam, camera and companion state and a
 * log sink into an MQTT object. That object runs on a ManualLoop, whose virtual time fires the
 * channel's timers while real network traffic is awaited with waitUntil or driveUntil. Peers
 * connect with the good certificates to publish as an instructor or to listen as a console or
 * phone. connect() and the Outcome type turn a completion callback into a value that tells "not
 * called", "success" and "error" apart.
 */
#include "BrokerProcess.h"
#include "Peer.h"

#include "broker/CameraState.h"
#include "broker/CompanionState.h"
#include "model/ExamState.h"
#include "broker/MQTT.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace veyla;
using M = MQTT::Message;
namespace fs = std::filesystem;

namespace {

// Each fake answers its state query from a plain field that the test flips between steps.
struct FakeExam : ExamState {
    bool running = true;
    bool isRunning() const override { return running; }
};
struct FakeCamera : CameraState {
    bool capturing = false, can = false;
    bool isCaptureRunning() const override { return capturing; }
    bool canOn() const override { return can; }
};
struct FakeCompanion : CompanionState {
    bool online = false;
    bool isOnline() const override { return online; }
};

using Outcome = std::optional<std::optional<std::string>>; // not called / no error / error text

class BrokerChannel : public ::testing::Test {
protected:
    // Key generation is slow, so one certificate set (and a foreign one) serves every test.
    static void SetUpTestSuite()
    {
        // Two independent certificate sets; the refusal test mixes the identity of one with the
        // trust root of the other.
        certsRoot = new test::TempDir;
        ASSERT_TRUE(test::BrokerProcess::makeCertificates(certsRoot->path() / "good"));
        ASSERT_TRUE(test::BrokerProcess::makeCertificates(certsRoot->path() / "foreign"));
    }
    static void TearDownTestSuite()
    {
        // The pointer is cleared so good() and foreign() cannot reach a deleted folder between
        // suites.
        delete certsRoot;
        certsRoot = nullptr;
    }
    static fs::path good() { return certsRoot->path() / "good"; }
    static fs::path foreign() { return certsRoot->path() / "foreign"; }

    // The broker gets scratch and the good certificates when it is constructed. This is why
    // scratch is declared before broker: members are built in declaration order.
    void SetUp() override { broker.start(); }

    std::unique_ptr<MQTT> channel(const fs::path& certs)
    {
        MQTT::Configuration c;
        c.host = "127.0.0.1";
        c.port = broker.port();
        c.certificateFolder = certs.string();
        // currentEvent reads the fixture's event each time it is called. A test that changes event
        // before calling channel therefore changes what the channel subscribes to.
        return std::make_unique<MQTT>(loop, c, MQTT::Dependencies{
            .currentEvent = [this] { return std::optional(event); },
            .exam = &exam,
            .camera = &camera,
            .companion = &companion,
            .isInternetReachable = [] { return true; },
            .log = [this](const std::string& l) { logged.push_back(l); }});
    }

    // Steps virtual time in 0.1 s slices so that connect's own timers can fire while the real
    // handshake is awaited. EXPECT is used because a gtest ASSERT cannot appear in a function that
    // returns a value.
    Outcome connect(MQTT& mqtt)
    {
        Outcome outcome;
        mqtt.connect([&](const std::optional<AppError>& e) { outcome = e ? std::optional<std::string>(e->what()) : std::nullopt; });
        EXPECT_TRUE(loop.driveUntil([&] { return outcome.has_value(); }, platform::seconds(0.1)));
        return outcome;
    }

    std::unique_ptr<test::Peer> peer(const std::vector<std::string>& topics = {})
    {
        auto p = std::make_unique<test::Peer>(loop, good(), broker.port());
        for (const auto& t : topics)
            p->subscribe(t);
        // With no topics and nothing received the wait ends at once; otherwise it waits until the
        // peer reports its subscription.
        EXPECT_TRUE(loop.waitUntil([&] { return p->received.empty() && topics.empty() ? true : p->isSubscribed(); }));
        return p;
    }

    // Declared inline static, so the pointer needs no separate definition outside the class.
    static inline test::TempDir* certsRoot = nullptr;
    test::TempDir scratch;
    test::BrokerProcess broker{scratch.path(), good()};
    test::ManualLoop loop;
    FakeExam exam;
    FakeCamera camera;
    FakeCompanion companion;
    // Student 1234 named Ann in event EV1, with the companion flag on; every topic in these tests
    // is built from these values.
    MQTT::EventIdentity event{1234, "Ann", "EV1", true};
    std::vector<std::string> logged;
};

TEST_F(BrokerChannel, ConnectsWithTheClientIdentityAndSubscribesItsTopics)
{
    auto mqtt = channel(good());
    int completions = 0;
    std::optional<AppError> error;
    mqtt->connect([&](const std::optional<AppError>& e) { ++completions; error = e; });
    mqtt->connect([&](const std::optional<AppError>&) { completions += 100; }); // during the first: nothing
    // The second connect is dropped while the first is in progress: completions ends at 1, not
    // 101.
    EXPECT_TRUE(mqtt->isConnectingInProgress());
    ASSERT_TRUE(loop.waitUntil([&] { return completions > 0; }));
    EXPECT_EQ(completions, 1);
    ASSERT_FALSE(error) << error->what();
    EXPECT_TRUE(mqtt->isConnected());
    // The event code and the id 1234 give three topics: the event, the student under it, and the
    // student's mobile_flag topic.
    EXPECT_EQ(mqtt->subscribedTopics(), (std::vector<std::string>{"EV1", "EV1/1234", "EV1/mobile_flag/1234"}));

    // Once connected, connect completes at once on the same connection.
    bool again = false;
    // The callback has already run when connect returns, so again is checked before the loop runs.
    mqtt->connect([&](const std::optional<AppError>& e) { again = !e; });
    EXPECT_TRUE(again);
    loop.runPending();
    EXPECT_NE(broker.log().find("New client connected from 127.0.0.1"), std::string::npos);
    // The broker sees the client id as the student id followed by "publisher".
    EXPECT_NE(broker.log().find("as 1234publisher"), std::string::npos) << broker.log();
    // The keep-alive the library announces is its ping interval: 15 s.
    EXPECT_NE(broker.log().find("as 1234publisher (p2, c1, k15"), std::string::npos) << broker.log();
    EXPECT_TRUE(logged.empty());
}

TEST_F(BrokerChannel, RefusesWithClearErrorsWhenEitherSideIsNotTrusted)
{
    test::TempDir mixed;
    struct Case {
        const char* what;
        fs::path identity, trust;
        const char* expected;
    } cases[] = {
        {"broker not signed by our trust root", good(), foreign(), "certificate verify failed"},
        {"our identity not signed by the broker's CA", foreign(), good(), "Unable to connect to the broker at 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        // The mixed folder is emptied for each case, so it holds only that case's two files: the
        // identity from one set and the trust root from the other.
        fs::remove_all(mixed.path());
        fs::create_directories(mixed.path());
        fs::copy_file(c.identity / "Certificate.p12", mixed / "Certificate.p12");
        fs::copy_file(c.trust / "Amazon-root-CA-1.pem", mixed / "Amazon-root-CA-1.pem");
        auto mqtt = channel(mixed.path());
        Outcome outcome = connect(*mqtt);
        // The outer optional shows the callback ran; the inner one must hold an error text.
        ASSERT_TRUE(outcome && *outcome) << c.what;
        EXPECT_NE((*outcome)->find(c.expected), std::string::npos) << c.what << ": " << **outcome;
        EXPECT_FALSE(mqtt->isConnected());
        EXPECT_FALSE(mqtt->isConnectingInProgress());
    }
}

TEST_F(BrokerChannel, AnIdentityFileWithoutACertificateIsAClearError)
{
    test::TempDir keyless;
    // A PKCS#12 file holding only a CA certificate: no client certificate to present.
    const std::string p12 = (keyless / "Certificate.p12").string();
    const std::string cmd = "openssl pkcs12 -export -nokeys -in '" + (good() / "ca.pem").string() + "' -passout pass:vy -out '" + p12 + "' 2>/dev/null";
    // A nonzero exit from the openssl command stops the test here, before any channel is built.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::copy_file(good() / "Amazon-root-CA-1.pem", keyless / "Amazon-root-CA-1.pem");
    auto mqtt = channel(keyless.path());
    Outcome outcome = connect(*mqtt);
    ASSERT_TRUE(outcome && *outcome);
    // rfind at position 0 checks that the error text starts with this phrase.
    EXPECT_EQ((*outcome)->rfind("The client certificate Certificate.p12 cannot be opened", 0), 0u) << **outcome;
}

TEST_F(BrokerChannel, InstructorMessagesArriveDecodedOnTheMainLoop)
{
    auto mqtt = channel(good());
    // Outcome(std::in_place) is the success value: outer optional set, inner one empty.
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    // The observer is tied to this shared_ptr's lifetime; resetting it later stops delivery to it.
    auto listener = std::make_shared<int>(0);
    std::vector<std::pair<MQTT::Topic, M>> heard;
    std::vector<std::string> failures;
    const auto mainThread = std::this_thread::get_id();
    mqtt->addObserver(listener, [&](MQTT::Topic topic, const std::string& payload) {
        // Every delivery must arrive on the thread that runs the test and its loop.
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        try {
            heard.emplace_back(topic, mqtt->parseMessage(payload, mqtt->topicName(topic)));
        } catch (const AppError& e) {
            failures.push_back(e.what());
        }
    });

    auto instructor = peer();
    // Decoding is checked case by case. The private chat keeps only "Hello" out of
    // "Hello#$%~*&^42", and a duration of "5" arrives as 300. "worning_chat" decodes to
    // warningChat, and the string "TRUE" counts for remove_student.
    const std::vector<std::tuple<std::string, std::string, MQTT::Topic, M>> sent{
        {"EV1", R"({"user":"t","type":"public_chat","value":"hello all"})", MQTT::Topic::home, M::publicChat{"hello all"}},
        {"EV1/1234", R"({"type":"private_chat","value":"Hello#$%~*&^42"})", MQTT::Topic::sub, M::privateChat{"Hello"}},
        {"EV1/1234", R"({"type":"worning_chat","value":"look here"})", MQTT::Topic::sub, M::warningChat{"look here"}},
        {"EV1/1234", R"({"type":"diff_in_duration","value":"5"})", MQTT::Topic::sub, M::diffInDuration{300}},
        {"EV1/1234", R"({"type":"monitor_type","value":2})", MQTT::Topic::sub, M::monitorType{2}},
        {"EV1/1234", R"({"type":"stream","value":true})", MQTT::Topic::sub, M::stream{true}},
        {"EV1/1234", R"({"type":"have_scan_file","value":true})", MQTT::Topic::sub, M::haveScanFile{}},
        {"EV1/1234", R"({"type":"remove_student","value":"TRUE"})", MQTT::Topic::sub, M::removeStudent{}},
        {"EV1/mobile_flag/1234", R"({"MobileOn":true})", MQTT::Topic::mobileFlag, M::mobileOn{}},
        {"EV1/mobile_flag/1234", R"({"MobileOn":true,"isDark":true})", MQTT::Topic::mobileFlag, M::darkMode{true}},
        {"EV1/mobile_flag/1234", R"({"MobileOn":true,"AppMinimized":false})", MQTT::Topic::mobileFlag, M::appMinimized{false}},
    };
    // Other students and events share the broker; their messages must not reach this student.
    for (const char* other : {"EV2", "EV2/1234", "EV1/12345", "EV1/123", "EV1/mobile_flag/999", "EV1/online"})
        instructor->publish(other, R"({"type":"remove_student","value":true})");
    // A payload that is not JSON must still reach the observer and fail in parseMessage with
    // AppError. It becomes the single entry in failures.
    instructor->publish("EV1/1234", "not json \xff");
    for (const auto& [topic, payload, t, m] : sent)
        instructor->publish(topic, payload);

    ASSERT_TRUE(loop.waitUntil([&] { return heard.size() >= sent.size(); })) << heard.size();
    // Anything still queued is delivered before the exact count is checked, so a stray message
    // from the foreign topics would show up as an extra entry.
    loop.runPending();
    ASSERT_EQ(heard.size(), sent.size());
    // Order holds within a topic; across topics the broker may interleave.
    for (const auto& [topic, payload, t, m] : sent) {
        // Matching is by topic and decoded message, not by position, since topics may interleave.
        auto it = std::find_if(heard.begin(), heard.end(), [&](const auto& h) { return h.first == t && h.second == m; });
        EXPECT_NE(it, heard.end()) << payload;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("parse error"), std::string::npos) << failures[0];

    // A listener that is gone hears nothing more, and is dropped from the list.
    listener.reset();
    auto marker = std::make_shared<int>(0);
    bool markerHeard = false;
    // A second observer gives the test something to wait for; once it has heard the new message,
    // the dropped listener would have heard it too.
    mqtt->addObserver(marker, [&](MQTT::Topic, const std::string&) { markerHeard = true; });
    instructor->publish("EV1", R"({"type":"public_chat","value":"again"})");
    ASSERT_TRUE(loop.waitUntil([&] { return markerHeard; }));
    EXPECT_EQ(heard.size(), sent.size());
}

TEST_F(BrokerChannel, WithoutACompanionDeviceItsTopicIsNotSubscribed)
{
    // With the companion flag off, the mobile_flag topic must be left out of the subscriptions.
    event.mobile = false;
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    EXPECT_EQ(mqtt->subscribedTopics(), (std::vector<std::string>{"EV1", "EV1/1234"}));
    auto owner = std::make_shared<int>(0);
    std::vector<MQTT::Topic> topics;
    mqtt->addObserver(owner, [&](MQTT::Topic t, const std::string&) { topics.push_back(t); });
    auto phone = peer();
    phone->publish("EV1/mobile_flag/1234", R"({"MobileOn":true})");
    phone->publish("EV1/mobile_flag/1234", R"({"MobileOn":true})");
    phone->publish("EV1/1234", R"({"type":"stream","value":true})");
    ASSERT_TRUE(loop.waitUntil([&] { return !topics.empty(); }));
    loop.runPending();
    // Only the student topic arrives; the two mobile_flag messages have no subscription to reach
    // this client.
    EXPECT_EQ(topics, std::vector<MQTT::Topic>{MQTT::Topic::sub});
}

TEST_F(BrokerChannel, PresenceFollowsTheCameraAndCompanion)
{
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    auto console = peer({"EV1/online", "EV1/mobile/1234"});
    auto onlineMessages = [&] {
        std::vector<Json> out;
        for (const auto& [topic, payload] : console->received)
            if (topic == "EV1/online")
                out.push_back(Json::parse(payload));
        return out;
    };
    // Publishes a marker through the channel and waits for it: whatever presence the channel
    // sent before is then in `received` too, and its next step is scheduled.
    int markers = 0;
    auto sync = [&] {
        const std::string marker = R"({"marker":)" + std::to_string(++markers) + "}";
        bool acknowledged = false; // after the acknowledgements of everything published before
        // Publishing the marker on the presence publisher puts it on the same topic. Per-topic
        // order then means every earlier presence message has arrived before it.
        mqtt->publish(marker, MQTT::Publisher::online, [&](const std::optional<AppError>&) { acknowledged = true; });
        EXPECT_TRUE(loop.waitUntil([&] {
            return acknowledged && !console->received.empty() && console->received.back().second == marker;
        }));
        // Removing the marker leaves only real presence messages for onlineMessages.
        std::erase_if(console->received, [&](const auto& r) { return r.second == marker; });
    };

    camera.capturing = true;
    companion.online = true;
    mqtt->publishOnline();
    sync();
    // The first presence message carries the name, the id as a string, and the two flags as the
    // fakes gave them.
    ASSERT_EQ(onlineMessages(), (std::vector<Json>{{{"name", "Ann"}, {"stId", "1234"}, {"camera", true}, {"mobile", true}}}));

    // With the camera on, the next one comes 9 s later.
    camera.capturing = false;
    companion.online = false;
    // After 8.9 s there is no second message; 0.1 s more makes exactly 9 s and brings one showing
    // both flags false.
    loop.advanceSeconds(8.9);
    sync();
    EXPECT_EQ(onlineMessages().size(), 1u);
    loop.advanceSeconds(0.1);
    sync();
    ASSERT_EQ(onlineMessages().size(), 2u);
    EXPECT_EQ(onlineMessages()[1], (Json{{"name", "Ann"}, {"stId", "1234"}, {"camera", false}, {"mobile", false}}));

    // With the camera off, it waits in half seconds for the camera, 9 s at most.
    loop.advanceSeconds(3);
    // Three seconds into the camera-off wait nothing has gone out. Setting can and one more
    // half-second step then sends the next message, with camera true although capturing is still
    // false.
    sync();
    EXPECT_EQ(onlineMessages().size(), 2u);
    camera.can = true;
    loop.advanceSeconds(0.5);
    sync();
    ASSERT_EQ(onlineMessages().size(), 3u);
    EXPECT_EQ(onlineMessages()[2]["camera"], true);

    camera.can = false;
    loop.advanceSeconds(9); // camera was on: next after 9 s, this time with the camera off
    sync();
    // Another 8.5 s sends nothing, and the next half second sends the fifth message: the 9 s cap
    // of the camera-off wait.
    loop.advanceSeconds(8.5);
    sync();
    EXPECT_EQ(onlineMessages().size(), 4u);
    loop.advanceSeconds(0.5);
    sync();
    EXPECT_EQ(onlineMessages().size(), 5u);

    // The companion control message goes to the phone's own topic.
    // Its acknowledgement is awaited before virtual time jumps past the operation time-out.
    bool controlAcknowledged = false;
    mqtt->publish(Json{{"online", true}, {"stream", false}, {"monitor_type", 1}, {"End_Exam", false}}, MQTT::Publisher::mobileOnline,
                  [&](const std::optional<AppError>& e) { controlAcknowledged = !e; });
    ASSERT_TRUE(loop.waitUntil([&] {
        return controlAcknowledged && !console->received.empty() && console->received.back().first == "EV1/mobile/1234";
    }));
    EXPECT_EQ(Json::parse(console->received.back().second)["monitor_type"], 1);

    // The end of the exam ends the presence messages.
    exam.running = false;
    // 20 s is well past the 9 s interval, so no new message means the presence cycle stopped with
    // the exam.
    loop.advanceSeconds(20);
    sync();
    EXPECT_EQ(onlineMessages().size(), 5u);
    // front is only streamed when the expectation fails, that is when logged is not empty.
    EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_F(BrokerChannel, ComesBackByItselfWhenTheBrokerRestarts)
{
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    auto owner = std::make_shared<int>(0);
    std::vector<M> heard;
    mqtt->addObserver(owner, [&](MQTT::Topic t, const std::string& p) { heard.push_back(mqtt->parseMessage(p, mqtt->topicName(t))); });

    mqtt->publishOnline(); // presence must come back with the connection
    std::optional<std::string> inFlight;
    broker.stop();
    ASSERT_TRUE(loop.waitUntil([&] { return !mqtt->isConnected(); }));
    // While disconnected, a publish fails at once with this text, already set when publish
    // returns.
    mqtt->publish("{}", MQTT::Publisher::online, [&](const std::optional<AppError>& e) { inFlight = e ? e->what() : ""; });
    EXPECT_EQ(inFlight, "MQTT client is null");

    // Virtual time lets the reconnect timer try several times against a broker that is not there.
    loop.advanceSeconds(5); // a few attempts against the stopped broker
    broker.start();
    // Three subscribed topics show that the resubscription is done as well, not just the
    // connection.
    ASSERT_TRUE(loop.driveUntil([&] { return mqtt->isConnected() && mqtt->subscribedTopics().size() == 3; }, platform::seconds(0.25)));

    auto instructor = peer();
    // The subscription may still be on its way: repeat until the channel hears one.
    ASSERT_TRUE(loop.driveUntil([&] {
        if (heard.empty())
            instructor->publish("EV1/1234", R"({"type":"monitor_type","value":4})");
        return !heard.empty();
    }, platform::seconds(0.1), std::chrono::seconds(20), std::chrono::milliseconds(100)));
    EXPECT_EQ(heard.front(), M{M::monitorType{4}});

    // A console that subscribes only now still gets a presence message, so the cycle started by
    // publishOnline resumed after the reconnect.
    auto console = peer({"EV1/online"});
    ASSERT_TRUE(loop.driveUntil([&] { return !console->received.empty(); }, platform::seconds(0.5)));
    EXPECT_EQ(Json::parse(console->received.front().second)["stId"], "1234");
}

TEST_F(BrokerChannel, AnUnacknowledgedPublishFailsAfterFifteenSecondsAndTheConnectionIsMadeAgain)
{
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    broker.freeze(); // the connection stays open, but nothing answers
    Outcome published;
    mqtt->publish("{}", MQTT::Publisher::online, [&](const std::optional<AppError>& e) {
        published = e ? std::optional<std::string>(e->what()) : std::nullopt;
    });
    // Just short of operationTimeoutSeconds nothing has failed and the connection still stands.
    // The last 0.1 s both fails the publish and drops the connection.
    loop.advanceSeconds(MQTT::operationTimeoutSeconds - 0.1);
    EXPECT_FALSE(published.has_value());
    EXPECT_TRUE(mqtt->isConnected());
    loop.advanceSeconds(0.1);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published, Outcome(std::optional<std::string>("The broker did not acknowledge the message in time")));
    EXPECT_FALSE(mqtt->isConnected());

    broker.thaw();
    // After the thaw the channel reconnects by itself, and a fresh publish is acknowledged again.
    ASSERT_TRUE(loop.driveUntil([&] { return mqtt->isConnected(); }, platform::seconds(0.25)));
    bool acknowledged = false;
    mqtt->publish("{}", MQTT::Publisher::online, [&](const std::optional<AppError>& e) { acknowledged = !e; });
    ASSERT_TRUE(loop.waitUntil([&] { return acknowledged; }));
}

TEST_F(BrokerChannel, DisconnectEndsDeliveryAndAllowsANewConnection)
{
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    auto owner = std::make_shared<int>(0);
    int heard = 0;
    mqtt->addObserver(owner, [&](MQTT::Topic, const std::string&) { ++heard; });

    Outcome done;
    mqtt->disconnect([&](const std::optional<AppError>& e) { done = e ? std::optional<std::string>(e->what()) : std::nullopt; });
    ASSERT_TRUE(loop.waitUntil([&] { return done.has_value(); }));
    EXPECT_EQ(done, Outcome(std::in_place));
    // The library's client count is already 0 when the completion runs.
    EXPECT_EQ(mqtt->libraryClients(), 0) << "told before the library's client was destroyed";
    EXPECT_TRUE(broker.waitForLog("Client 1234publisher disconnected.")) << broker.log();
    EXPECT_FALSE(mqtt->isConnected());
    // Disconnect clears the event id from the channel's configuration.
    EXPECT_EQ(mqtt->configuration().eventId, "");
    loop.advanceSeconds(30);
    EXPECT_FALSE(mqtt->isConnectingInProgress()) << "a chosen disconnect is not undone";

    // The same MQTT object connects again after a chosen disconnect. heard reaching 1 shows that
    // the observer added before the disconnect is still registered.
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    auto instructor = peer();
    instructor->publish("EV1", R"({"type":"public_chat","value":"x"})");
    ASSERT_TRUE(loop.waitUntil([&] { return heard == 1; }));
}

// The companion's end of the exam is published right before the client leaves the broker.
TEST_F(BrokerChannel, DisconnectLetsPendingPublishesFinishFirst)
{
    // The phone subscribes before the channel connects, so it cannot miss the end-of-exam message.
    auto phone = peer({"EV1/mobile/1234"});
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    std::vector<std::string> order;
    Outcome published, done;
    mqtt->publish(R"({"End_Exam":true})", MQTT::Publisher::mobileOnline, [&](const std::optional<AppError>& e) {
        published = e ? std::optional<std::string>(e->what()) : std::nullopt;
        order.push_back("published");
    });
    mqtt->disconnect([&](const std::optional<AppError>& e) {
        done = e ? std::optional<std::string>(e->what()) : std::nullopt;
        order.push_back("disconnected");
    });
    // isConnected turns false as soon as disconnect is asked for, before the loop has run.
    EXPECT_FALSE(mqtt->isConnected());
    Outcome refused;
    mqtt->publish("{}", MQTT::Publisher::online, [&](const std::optional<AppError>& e) { refused = e ? std::optional<std::string>(e->what()) : std::nullopt; });
    EXPECT_TRUE(refused.has_value() && refused->has_value()) << "nothing new once disconnect was asked for";

    ASSERT_TRUE(loop.waitUntil([&] { return done.has_value(); }));
    EXPECT_EQ(published, Outcome(std::in_place));
    EXPECT_EQ(done, Outcome(std::in_place));
    // The pending publish completes before the disconnect callback runs.
    EXPECT_EQ(order, (std::vector<std::string>{"published", "disconnected"}));
    EXPECT_EQ(mqtt->libraryClients(), 0);
    ASSERT_TRUE(loop.waitUntil([&] { return !phone->received.empty(); }));
    EXPECT_EQ(phone->received.front(), (std::pair<std::string, std::string>{"EV1/mobile/1234", R"({"End_Exam":true})"}));
    loop.advanceSeconds(30);
    EXPECT_FALSE(mqtt->isConnectingInProgress());
}

TEST_F(BrokerChannel, DisconnectWaitsForAnUnansweredPublishNoLongerThanItsTimeOut)
{
    auto mqtt = channel(good());
    ASSERT_EQ(connect(*mqtt), Outcome(std::in_place));
    broker.freeze();
    Outcome published, done;
    mqtt->publish("{}", MQTT::Publisher::mobileOnline, [&](const std::optional<AppError>& e) {
        published = e ? std::optional<std::string>(e->what()) : std::nullopt;
    });
    mqtt->disconnect([&](const std::optional<AppError>& e) { done = e ? std::optional<std::string>(e->what()) : std::nullopt; });
    // The disconnect waits behind the unanswered publish for its whole time-out. Only after the
    // publish fails and the broker thaws does the disconnect complete, without error.
    loop.advanceSeconds(MQTT::operationTimeoutSeconds - 0.1);
    EXPECT_FALSE(published.has_value());
    EXPECT_FALSE(done.has_value());
    loop.advanceSeconds(0.1);
    EXPECT_EQ(published, Outcome(std::optional<std::string>("The broker did not acknowledge the message in time")));
    broker.thaw();
    ASSERT_TRUE(loop.waitUntil([&] { return done.has_value(); }));
    EXPECT_EQ(done, Outcome(std::in_place));
    // Thirty virtual seconds start no reconnect attempt after a disconnect the caller asked for.
    loop.advanceSeconds(30);
    EXPECT_FALSE(mqtt->isConnectingInProgress()) << "a chosen disconnect is not undone";
    EXPECT_FALSE(mqtt->isConnected());
}

} // namespace
