/*
 * Owns and connects the services behind the pre-exam checks and the exam monitors, built from the
 * client's loop, network, response and logger. The constructor makes the camera and microphone
 * sources, wraps them in shared sources for the monitors, and sets up the MQTT broker. The screen
 * stream, screen watch and roster are made on the first examMonitoring call. Monitors report
 * through ExamWindowRelay, which forwards to the window setMonitorWindow supplies and drops calls
 * while there is none. flowParts and examMonitoring hand out callbacks that capture this, so the
 * object must outlive them.
 */
#include "checks/CheckServices.h"

#include "checks/PermissionHandler.h"
#include "media/FFMPEG.h"
#include "shell/Client.h"
#include "storage/Utility.h"

#include <opencv2/imgproc.hpp>

#include <thread>

#include <unistd.h>

namespace veyla::desktop {

// The monitors ask the exam window for warnings only during the exam; before it there is none.
class CheckServices::ExamWindowRelay final : public MonitorWindow {
public:
    // Returns the current exam window. When it is unset or returns null, every relayed call is
    // dropped.
    std::function<MonitorWindow*()> target;

    bool isDashboardShown() const override
    {
        auto* w = window();
        // With no window, the dashboard counts as not shown.
        return w && w->isDashboardShown();
    }
    void showWarning(int kind) override
    {
        if (auto* w = window())
            w->showWarning(kind);
    }
    void removeStudent() override
    {
        if (auto* w = window())
            w->removeStudent();
    }
    void showError(const std::string& text) override
    {
        if (auto* w = window())
            w->showError(text);
    }
    void showPairing(const std::string& text) override
    {
        if (auto* w = window())
            w->showPairing(text);
    }

private:
    MonitorWindow* window() const { return target ? target() : nullptr; }
};

namespace {

FFmpegCamera::Options cameraOptions(const CheckServices::Options& options, Logger& logger)
{
    // An unset camera option falls back to the default input, and each FFmpeg log line goes to the
    // client's logger.
    auto o = FFmpegCamera::forInput(options.camera.value_or(FFmpegCamera::defaultInput()));
    o.log = [&logger](const std::string& line) { logger.log(line); };
    return o;
}

} // namespace

// sharedCamera_ dereferences cameraSource_, and scaner_ uses devices_, so those members must be
// declared, and therefore initialised, before the ones that use them.
CheckServices::CheckServices(Client& client, Options options)
    : client_(client), options_(std::move(options)), runner_(client.loop()), examServer_(client.network()),
      evidence_(client.network()), window_(std::make_unique<ExamWindowRelay>()),
      matcher_(client.loop(), client.response()),
      devices_(options_.camera.value_or(FFmpegCamera::defaultInput()), options_.pulseServer),
      cameraSource_(std::make_unique<FFmpegCamera>(client.loop(), cameraOptions(options_, client.logger()))),
      microphoneSource_(PulseMicrophone::Options{options_.pulseServer, {}, [&client](const std::string& l) { client.logger().log(l); }}),
      sharedCamera_(*cameraSource_), sharedMicrophone_(microphoneSource_),
      screen_(options_.display), windows_(options_.display), scaner_(client.loop(), devices_)
{
    Logger& logger = client.logger();
    // The context's last entry is a factory that makes an FFMPEG process for a source path,
    // running on runner_ and logging to the client's logger.
    context_.reset(new Monitor::Context{
        client.loop(), client.response(), client.constants(), logger, examServer_, client.exam(),
        [this, &logger](const std::filesystem::path& source) {
            return FFMPEG::make({client_.loop(), runner_, FFMPEG::findExecutable(), [&logger](const std::string& l) { logger.log(l); }},
                                source);
        }});
    cameraMonitor_ = std::make_unique<Monitor::Camera>(*context_, sharedCamera_,
                                                       Monitor::Camera::Services{faces_, matcher_, evidence_, *window_, waivers_});
    microphoneMonitor_ = std::make_unique<Monitor::Microhone>(*context_, sharedMicrophone_, evidence_, waivers_);
    MQTT::Configuration configuration;
    // The broker port and certificate folder replace the configuration defaults only when they are
    // given.
    if (options_.brokerPort)
        configuration.port = *options_.brokerPort;
    if (options_.certificateFolder)
        configuration.certificateFolder = *options_.certificateFolder;
    MQTT::Dependencies dependencies;
    Response* response = &client.response();
    // currentEvent reads the response each time it is called, so it reflects the event at publish
    // time rather than at construction.
    dependencies.currentEvent = [response] { return MQTT::identityOf(*response); };
    dependencies.log = [&logger](const std::string& line) { logger.log(line); };
    broker_ = std::make_unique<MQTT>(client.loop(), configuration, dependencies);
}

void CheckServices::publishCompanion(bool endExam)
{
    Client& c = client_;
    // Publishes only when the response has an event with mobile set; otherwise nothing is sent and
    // nothing is logged.
    if (!c.response().hasEvent() || !c.response().event().mobile)
        return;
    const Json json = {{"online", true}, {"stream", context_->values.stream.load()},
                       {"monitor_type", context_->values.monitorType.load()}, {"End_Exam", endExam}};
    broker_->publish(json, MQTT::Publisher::mobileOnline, [&c](const std::optional<AppError>& error) {
        if (error)
            c.log("Mobile Error while publish online: " + error->text());
    });
}

ExamViewController::Monitoring CheckServices::examMonitoring()
{
    // The stream, watch and roster are built once. Later calls only return fresh callbacks over
    // the same objects.
    if (!stream_) {
        stream_ = std::make_unique<Monitor::MonitorStream>(
            *context_,
            [this]() -> std::optional<cv::Mat> {
                std::string error;
                auto picture = screen_.capture(error);
                // A failed or empty capture yields no frame. The BGRA buffer is wrapped without
                // copying, and cvtColor writes a new BGR Mat, so the returned frame does not point
                // into picture.
                if (!picture || picture->width <= 0 || picture->height <= 0)
                    return std::nullopt;
                cv::Mat bgra(picture->height, picture->width, CV_8UC4, picture->bgra.data());
                cv::Mat bgr;
                cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
                return bgr;
            },
            [this] { return cameraMonitor_->currentFrame(); });
        watch_ = std::make_unique<ScreenWatch>(*context_, ScreenWatch::Services{screen_, windows_, evidence_, *window_,
                                                                                [this](int width) -> std::optional<Image> {
                                                                                    // An exception from the camera image becomes an
                                                                                    // empty result, so the screen watch never sees it.
                                                                                    try {
                                                                                        return cameraMonitor_->currentImage(width);
                                                                                    } catch (const std::exception&) {
                                                                                        return std::nullopt;
                                                                                    }
                                                                                },
                                                                                static_cast<int>(::getpid())});
        MonitorRoster::Switches switches;
        // The watch fills the switches before the roster takes them.
        watch_->fill(switches);
        roster_ = std::make_unique<MonitorRoster>(*cameraMonitor_, *microphoneMonitor_, *stream_, std::move(switches));
    }
    ExamViewController::Monitoring m;
    MQTT* broker = broker_.get();
    m.publishOnline = [broker] { broker->publishOnline(); };
    // A non-empty handler registers the exam listener, and an empty one removes it.
    m.listen = [this, broker](MQTT::Handler handler) {
        if (handler)
            broker->addObserver(examListener_, std::move(handler));
        else
            broker->removeObserver(examListener_);
    };
    m.disconnectBroker = [broker] { broker->disconnect(); };
    m.publishCompanionEnd = [this] { publishCompanion(true); };
    m.startMonitors = [this] {
        // The display and the window manager are asked once the exam runs: a screen that
        // cannot be grabbed or a desktop without one leaves the other monitors running.
        if (const auto error = watch_->openScreen())
            client_.log("Screen monitor not started: " + *error);
        else if (const auto programs = watch_->openPrograms())
            client_.log("Program monitor not started: " + *programs);
        // The monitors start even if the screen or program monitor failed to open. A screen
        // failure also skips opening the programs.
        Monitor::start(*context_, *roster_);
    };
    m.stopMonitors = [this] {
        Monitor::stop(*roster_);
        watch_->stop();
    };
    m.composeRecordings = [this](std::function<void()> done) { watch_->compose(std::move(done)); };
    // The type is stored in the context before the stream is told, so the companion publish the
    // stream triggers reads the new value.
    m.setMonitorType = [this](std::int64_t type) {
        context_->values.monitorType = static_cast<int>(type);
        stream_->setMonitorType(static_cast<int>(type), [this] { publishCompanion(false); });
    };
    m.setStream = [this](bool on) { context_->values.stream = on; };
    return m;
}

void CheckServices::setMonitorWindow(std::function<MonitorWindow*()> window)
{
    window_->target = std::move(window);
}

void CheckServices::startScreenRecording()
{
    // Does nothing before examMonitoring has made the watch, and an openScreen error is ignored
    // here.
    if (watch_) {
        (void)watch_->openScreen();
        watch_->startRecording();
    }
}

CheckServices::~CheckServices()
{
    // The check windows are deleted first, while the services they reference still exist. Then the
    // roster goes before the monitors and stream it references, and the watch and stream go before
    // the camera monitor their callbacks read.
    delete scanWindow.data();
    delete cameraTestWindow.data();
    roster_.reset();
    watch_.reset();
    stream_.reset();
    cameraMonitor_.reset();
    microphoneMonitor_.reset();
}

std::optional<std::string> CheckServices::screenRecordingError()
{
    return PermissionHandler::screenRecordingError(screen_);
}

void CheckServices::testAutomation(std::function<void(bool)> done)
{
    // The window manager is asked off the main loop: a hung X server must not freeze the window.
    platform::MainLoop* loop = &client_.loop();
    // The display string is copied into the thread, and done runs back on the main loop through
    // post.
    std::string display = options_.display;
    std::thread([loop, display, done = std::move(done)] {
        EwmhWindowSource windows(display);
        std::string error;
        // A window manager that answers is what the monitors need, even while no window is active.
        (void)windows.frontWindow(error);
        // Any error counts as not granted.
        const bool granted = error.empty();
        loop->post([done, granted] { done(granted); });
    }).detach();
}

void CheckServices::checkCamera(Monitor::Camera::StatusHandler done)
{
    PermissionHandler::checkCamera(devices_, *cameraMonitor_, std::move(done));
}

void CheckServices::connectBroker(std::function<void(const std::optional<AppError>&)> done)
{
    // When already connected, done is still posted rather than called, so it always runs after
    // connectBroker has returned.
    if (broker_->isConnected()) {
        client_.loop().post([done] { done(std::nullopt); });
        return;
    }
    broker_->connect(std::move(done));
}

ChecksFlow::Parts CheckServices::flowParts()
{
    Client& c = client_;
    // The entries are positional and must follow the order of ChecksFlow::Parts' members. With no
    // event, the event folder is asked for with an empty name.
    return ChecksFlow::Parts{
        c.loop(),
        c.response(),
        waivers_,
        [&c] { return c.constants().eventFolder(c.response().hasEvent() ? c.response().event().eventName : std::string()); },
        [&c](const std::string& line) { c.log(line); },
        [this](std::function<void(const std::optional<AppError>&)> done) { connectBroker(std::move(done)); },
        [this] { publishCompanion(false); },
        [&c](const Router::Endpoint& e, Network::Completion done) { c.network().send(e, std::move(done)); },
        [&c](const Router::Endpoint& e, Network::Completion done) { c.network().sendRetrying(e, std::move(done)); },
        [&c](Router::Notification::Permission request, std::function<void(bool)> done) {
            return c.network().poll(Router::Notification::Poll{request}, std::move(done));
        },
        [this](const Image& picture) { return faces_.facesIn(picture); },
        [this](const Image& face, std::function<void(bool)> verdict) {
            // Both match outcomes become a bool: success gives true and any error gives false.
            matcher_.match(face, [verdict] { verdict(true); }, [verdict](const AppError&) { verdict(false); });
        },
        [this](std::function<void(std::optional<AppError>)> done) {
            // Without an audio device, the check fails at once with the noMicrophone error and the
            // microphone monitor is not run.
            if (!PermissionHandler::hasAudioDevice(devices_)) {
                done(AppError::custom(ChecksFlow::noMicrophone));
                return;
            }
            PermissionHandler::checkMicrophone(devices_, *microphoneMonitor_, std::move(done));
        },
        [this] {
            scaner_.watchMicrophone = true;
        },
        [this] { return options_.isVirtualMachine ? options_.isVirtualMachine() : Utility::isVirtualMachine(); },
        [this] { return screenRecordingError(); },
        [this](std::function<void(bool)> done) { testAutomation(std::move(done)); },
    };
}

} // namespace veyla::desktop
