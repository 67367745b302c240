#include "MonitorFakes.h"

#include "face/FaceMatcher.h"
#include "media/FFMPEG.h"
#include "monitor/Camera.h"
#include "monitor/Mobile.h"
#include "monitor/MonitorMessages.h"
#include "monitor/MonitorStream.h"
#include "monitor/Screen.h"

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

class Channel final : public Monitor::Mobile::Channel {
public:
    bool isConnected() const override { return connected; }
    void publish(const Json& json, MQTT::Publisher publisher, std::function<void(const std::optional<AppError>&)> done) override
    {
        sent.push_back({json, publisher});
        done(std::nullopt);
    }
    bool connected = true;
    std::vector<std::pair<Json, MQTT::Publisher>> sent;
};

class Display final : public platform::ScreenSource {
public:
    std::optional<platform::ScreenPicture> capture(std::string&) override
    {
        platform::ScreenPicture p{640, 400, {}};
        p.bgra.assign(640u * 400u * 4u, 30);
        return p;
    }
};

struct MobileTest : ::testing::Test, ExamWorld {
    Runner runner;
    Source source;
    Faces faces;
    Window window;
    Evidence evidence;
    DeviceWaivers waivers;
    Channel channel;
    Display display;
    FaceMatcher matcher{loop, [] { return std::nullopt; }, [](const Image&, const Image&) { return Json{{"match", true}}; }};
    std::unique_ptr<Exam> exam;
    std::unique_ptr<Monitor::Context> context;
    std::unique_ptr<ScreenService> service;
    std::unique_ptr<Monitor::Camera> camera;
    std::unique_ptr<Monitor::Screen> screen;
    std::unique_ptr<Monitor::Mobile> mobile;

    void start(Json event)
    {
        setEvent(event);
        exam = makeExam();
        context.reset(new Monitor::Context{loop, session, constants, logger, server, *exam, [this](const fs::path& s) {
                                               return FFMPEG::make({loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, s);
                                           }});
        service = std::make_unique<ScreenService>(display, logger);
        camera = std::make_unique<Monitor::Camera>(*context, source, Monitor::Camera::Services{faces, matcher, evidence, window, waivers});
        screen = std::make_unique<Monitor::Screen>(*context, *service, evidence, window, [](int) { return std::nullopt; });
        mobile = std::make_unique<Monitor::Mobile>(*context, channel, window, *camera, *screen);
    }
    void SetUp() override { start({{"mobile", true}, {"student_name", "Ann Lee"}}); }
};

} // namespace

TEST_F(MobileTest, SilenceOf70SecondsBringsThePairingWindowBackAndMessagesKeepItAway)
{
    for (int i = 0; i < 5; ++i) {
        mobile->mobileOn();
        loop.advanceSeconds(60);
    }
    EXPECT_TRUE(window.pairings.empty());
    EXPECT_TRUE(mobile->isOnline);
    loop.advanceSeconds(10);
    EXPECT_FALSE(mobile->isOnline);
    ASSERT_EQ(window.pairings.size(), 1u);
    EXPECT_EQ(window.pairings[0], session.pairingText());
    loop.advanceSeconds(300);
    EXPECT_EQ(window.pairings.size(), 1u); // it stays until the phone speaks again

    channel.connected = false; // without the broker nothing is judged
    mobile->isOnline = false;
    mobile->mobileOn();
    loop.advanceSeconds(100);
    EXPECT_EQ(window.pairings.size(), 1u);
}

TEST_F(MobileTest, MinimizedAndDarkPeriodsBecomeRowsAlertsAndWarnings)
{
    mobile->setAppMinimized(true);
    loop.advanceSeconds(42);
    mobile->setAppMinimized(false);
    mobile->setAppMinimized(false); // no second row for the same period
    window.dashboard = false;
    mobile->setDarkMode(true);
    loop.advanceSeconds(5);
    mobile->setDarkMode(false);

    EXPECT_THAT(window.warnings, ElementsAre(MonitorWindow::companionMinimized)); // the dark one came off the dashboard
    ASSERT_EQ(exam->report.excel.size(), 2u);
    EXPECT_EQ(exam->report.excel[0].type, ExamReport::CheatingType::mobileCompanionConnection);
    EXPECT_EQ(exam->report.excel[0].attempt, 1);
    EXPECT_EQ(exam->report.excel[0].desc, "Mobile Companion is Minimized");
    EXPECT_EQ(exam->report.excel[0].duration, "0:42");
    EXPECT_EQ(exam->report.excel[1].desc, "Mobile Companion Frame is Dark");
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[0].second, MQTT::Publisher::online);
    EXPECT_EQ(channel.sent[0].first, (Json{{"name", "Ann Lee"}, {"stId", 42}, {"message", "0"}, {"ctime", "2026-03-02 09:00:00"}, {"message_type", "1"}}));
    EXPECT_EQ(channel.sent[1].first["message"], "1");
}

TEST_F(MobileTest, StreamSwitchTellsThePhoneAndStartsOnlyTheScreenBeforeACameraFrame)
{
    context->values.monitorType = 0;
    mobile->stream(true);
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].second, MQTT::Publisher::mobileOnline);
    EXPECT_EQ(channel.sent[0].first, (Json{{"online", true}, {"stream", true}, {"monitor_type", 0}, {"End_Exam", false}}));
    EXPECT_TRUE(mobile->isStreaming);
    EXPECT_TRUE(screen->streamingTimer.isValid());
    EXPECT_FALSE(camera->streamingTimer.isValid());
    mobile->stream(false);
    EXPECT_FALSE(screen->streamingTimer.isValid());
    EXPECT_FALSE(mobile->isStreaming);

    mobile->sendControl(true);
    EXPECT_EQ(channel.sent.back().first["End_Exam"], true);
    start({{"mobile", false}});
    channel.sent.clear();
    mobile->sendControl(true);
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(MobileTest, StopAndComposeRunsTheScreenCompositionAfterwards)
{
    bool done = false;
    mobile->stopAndCompose([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(MobileTest, BrokerMessagesReachTheMonitorsWhileTheExamRuns)
{
    Monitor::MonitorStream mosaic(*context, [] { return std::nullopt; }, [] { return nullptr; });
    EXPECT_TRUE(handleMonitorMessage(MQTTMessage::monitorType{0}, true, *mobile, mosaic));
    EXPECT_EQ(context->values.monitorType, 0);
    EXPECT_TRUE(mosaic.streamingTimer.isValid());
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].first["End_Exam"], false);
    EXPECT_TRUE(handleMonitorMessage(MQTTMessage::monitorType{4}, true, *mobile, mosaic));
    EXPECT_FALSE(mosaic.streamingTimer.isValid());

    EXPECT_TRUE(handleMonitorMessage(MQTTMessage::appMinimized{true}, false, *mobile, mosaic)); // before the start: ignored
    EXPECT_FALSE(mobile->appMinimizedStartTime);
    EXPECT_TRUE(handleMonitorMessage(MQTTMessage::appMinimized{true}, true, *mobile, mosaic));
    EXPECT_TRUE(handleMonitorMessage(MQTTMessage::appMinimized{false}, true, *mobile, mosaic));
    EXPECT_EQ(exam->report.excel.size(), 1u);
    EXPECT_TRUE(handleMonitorMessage(MQTTMessage::stream{true}, true, *mobile, mosaic));
    EXPECT_TRUE(context->values.stream);
    EXPECT_TRUE(mobile->isStreaming);
    EXPECT_FALSE(handleMonitorMessage(MQTTMessage::privateChat{"hello"}, true, *mobile, mosaic));
}
