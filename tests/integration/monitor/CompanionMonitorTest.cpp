/*
 * Connects a real MQTT client to a TLS mosquitto broker and routes its messages through
 * handleMonitorMessage to the companion monitor and the stream mosaic, then publishes the phone's
 * and the instructor's messages with mosquitto_pub. Minimized and dark periods, each bracketed by
 * a pair of flag messages with virtual time advanced in between, must become two report rows. The
 * instructor's stream switch must start and then stop the screen stream. Every publish waits until
 * the handler has counted the message, so each step sees the previous one applied.
 */
#include "BrokerProcess.h"
#include "MonitorWorld.h"
#include "DevServer.h"
#include "HelperProcess.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "broker/MQTT.h"
#include "face/FaceMatcher.h"
#include "face/YuNetFaceFinder.h"
#include "linux/FFmpegCamera.h"
#include "linux/XcbScreenSource.h"
#include "model/ExamState.h"
#include "monitor/Camera.h"
#include "monitor/Mobile.h"
#include "monitor/MonitorMessages.h"
#include "monitor/MonitorStream.h"
#include "monitor/Screen.h"

#include <gtest/gtest.h>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// An exam state that reports running on every call, handed to the broker client as its exam.
struct RunningExam : ExamState {
    bool isRunning() const override { return true; }
};

} // namespace

// The phone's and the instructor's messages, published with mosquitto_pub on a TLS mosquitto,
// reach the companion monitor through the exam window's broker handler: minimized and dark
// periods become report rows, the stream switch starts and stops the screen stream.
TEST(CompanionMonitor, MosquittoPubMessagesBecomeRowsAndStreams)
{
    TempDir certsRoot;
    const fs::path certs = certsRoot.path() / "certs";
    ASSERT_TRUE(BrokerProcess::makeCertificates(certs));
    BrokerProcess broker(certsRoot.path() / "broker", certs);
    broker.start();
    XDisplay display(1280, 800, false);
    ASSERT_TRUE(display.ready());

    DevServer server;
    ManualLoop loop;
    MonitorWorld world(loop, server);
    world.session._event = std::make_shared<Response::Event>(Json{{"status", "success"}, {"end", 0}, {"event_type", true},
                                                                  {"code", "CMP-EVENT-1"}, {"eve_name", "Companion"},
                                                                  {"student_code", 7}, {"mobile", true}});

    desktop::FFmpegCamera cameraSource(loop, desktop::FFmpegCamera::forInput({desktop::FFmpegCamera::Input::Kind::file, certs / "none.mp4"}, 640, 480, 15));
    YuNetFaceFinder finder;
    FaceMatcher matcher{loop, world.session};
    Monitor::Camera camera(world.context, cameraSource, {finder, matcher, world.evidence, world.window, world.waivers});
    desktop::XcbScreenSource screenSource(display.name());
    ScreenService service(screenSource, world.logger);
    Monitor::Screen screen(world.context, service, world.evidence, world.window, [](int) { return std::nullopt; });

    // Student id 7 and event code CMP-EVENT-1 agree with the session's event, and they are the
    // same parts that appear in the topics published to below.
    MQTT::Configuration configuration;
    configuration.studentId = 7;
    configuration.studentName = "Ann Lee";
    configuration.eventId = "CMP-EVENT-1";
    configuration.host = "127.0.0.1";
    configuration.port = broker.port();
    configuration.certificateFolder = certs.string();
    RunningExam running;
    std::vector<std::string> logged;
    // Client log lines go into logged, so a failed publish can print them.
    MQTT mqtt(loop, configuration,
              MQTT::Dependencies{.currentEvent = [] { return std::optional(MQTT::EventIdentity{7, "Ann Lee", "CMP-EVENT-1", true}); },
                                 .exam = &running,
                                 .isInternetReachable = [] { return true; },
                                 .log = [&logged](const std::string& l) { logged.push_back(l); }});
    Monitor::Mobile::MQTTChannel channel(mqtt);
    Monitor::Mobile mobile(world.context, channel, world.window, camera, screen);
    Monitor::MonitorStream mosaic(world.context, [] { return std::nullopt; }, [] { return nullptr; });

    // What the exam window does with a broker message: the monitors' part first.
    int handled = 0;
    // The shared pointer serves only as the observer's owner token; removeObserver with it at the
    // end detaches the handler.
    auto owner = std::make_shared<int>(0);
    mqtt.addObserver(owner, [&](MQTT::Topic topic, const std::string& payload) {
        try {
            // Counts a message only when handleMonitorMessage reports it handled; an AppError is
            // logged rather than escaping the callback, so the wait in publish fails with the log
            // attached.
            if (handleMonitorMessage(mqtt.parseMessage(payload, mqtt.topicName(topic)), true, mobile, mosaic))
                ++handled;
        } catch (const AppError& e) {
            logged.push_back(e.text());
        }
    });
    // The outer optional says whether the connect callback has run, the inner one whether it
    // brought an error.
    std::optional<std::optional<AppError>> connected;
    mqtt.connect([&](const std::optional<AppError>& e) { connected = e; });
    ASSERT_TRUE(loop.driveUntil([&] { return connected.has_value(); }, platform::seconds(0.1)));
    ASSERT_FALSE(*connected) << (*connected)->text();
    // Publishing happens only once the client lists its topics and the broker's log shows the flag
    // topic subscribed.
    ASSERT_TRUE(loop.driveUntil([&] { return !mqtt.subscribedTopics().empty(); }, platform::seconds(0.1)));
    ASSERT_TRUE(broker.waitForLog("CMP-EVENT-1/mobile_flag/7"));

    // mosquitto_pub speaks PEM: the phone's identity is the client's, taken out of its PKCS#12 file.
    const fs::path identity = certsRoot.path() / "phone.pem";
    std::optional<ProcessResult> exported;
    // Exports the client certificate and its unencrypted key (-nodes) from the PKCS#12 bundle into
    // one PEM file, passed below as both --cert and --key.
    world.runner.run("/usr/bin/openssl",
                     {"pkcs12", "-in", (certs / "Certificate.p12").string(), "-nodes", "-passin", "pass:vy", "-out", identity.string()}, {},
                     [&](const ProcessResult& r) { exported = r; });
    ASSERT_TRUE(loop.driveUntil([&] { return exported.has_value(); }, platform::seconds(0.1)));
    ASSERT_EQ(exported->exitStatus, 0);

    auto publish = [&](const std::string& topic, const std::string& payload) {
        // handled is read before mosquitto_pub starts; the wait ends only when the process has
        // finished and the count has risen, with 0.1-second steps and a 10-second limit.
        const int before = handled;
        std::optional<ProcessResult> result;
        world.runner.run("/usr/bin/mosquitto_pub",
                         {"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "--cafile", (certs / "ca.pem").string(), "--cert",
                          identity.string(), "--key", identity.string(), "-q", "1", "-t", topic, "-m", payload},
                         {}, [&](const ProcessResult& r) { result = r; });
        const bool arrived = loop.driveUntil([&] { return result.has_value() && handled > before; }, platform::seconds(0.1), std::chrono::seconds(10));
        std::string log;
        for (const auto& l : logged)
            log += l + "\n";
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exitStatus, 0) << result->output << result->errorOutput << result->launchError;
        ASSERT_TRUE(arrived) << log;
    };
    if (::testing::Test::HasFatalFailure())
        return;
    // The alerts to the instructor wait for the broker's answer in real time; only then may
    // virtual time jump ahead, or the wait would look like a broker that never answers.
    auto settle = [&] { loop.driveUntil([] { return false; }, platform::seconds(0.001), std::chrono::milliseconds(500)); };
    const std::string flags = "CMP-EVENT-1/mobile_flag/7";
    // AppMinimized true then false, 30 virtual seconds apart, makes the first row; isDark true
    // then false, 5 seconds apart, makes the second.
    publish(flags, R"({"MobileOn":true,"AppMinimized":true})");
    settle();
    loop.advanceSeconds(30);
    publish(flags, R"({"MobileOn":true,"AppMinimized":false})");
    publish(flags, R"({"MobileOn":true,"isDark":true})");
    settle();
    loop.advanceSeconds(5);
    publish(flags, R"({"MobileOn":true,"isDark":false})");
    EXPECT_TRUE(mobile.isOnline);
    ASSERT_EQ(world.exam.report.excel.size(), 2u);
    EXPECT_EQ(world.exam.report.excel[0].type, ExamReport::CheatingType::mobileCompanionConnection);
    EXPECT_EQ(world.exam.report.excel[0].desc, "Mobile Companion is Minimized");
    EXPECT_EQ(world.exam.report.excel[1].desc, "Mobile Companion Frame is Dark");

    settle();
    EXPECT_TRUE(mqtt.isConnected());
    world.context.values.monitorType = 0;
    // On the instructor's control topic, a stream value of true must make the screen's streaming
    // timer valid and lead to an upload_screen request; false must stop it again.
    publish("CMP-EVENT-1/7", R"({"type":"stream","value":true})");
    EXPECT_TRUE(mobile.isStreaming);
    EXPECT_TRUE(screen.streamingTimer.isValid());
    ASSERT_TRUE(loop.driveUntil([&] { return !server.requests("external_notifications/upload_screen/").empty(); }, platform::seconds(0.1)));
    publish("CMP-EVENT-1/7", R"({"type":"stream","value":false})");
    EXPECT_FALSE(mobile.isStreaming);
    EXPECT_FALSE(screen.streamingTimer.isValid());
    // The observer is removed before disconnecting, and the disconnect callback is awaited with
    // the same 0.1-second step.
    mqtt.removeObserver(owner);
    bool closed = false;
    mqtt.disconnect([&](const std::optional<AppError>&) { closed = true; });
    loop.driveUntil([&] { return closed; }, platform::seconds(0.1));
}
