/*
 * Runs one proctored exam without a window. Proctoring::run builds the session's event from the
 * given JSON and starts the Exam. When the start succeeds, State::startMonitors opens each monitor
 * the event asks for, then run arms a timer for the watched time. When that timer fires, end()
 * asks the Exam to end through Ending, which stops the monitors, composes recordings and finally
 * calls finish() to hand the Summary to the caller. Uploads from the monitors and from the exam
 * pass through reporting wrappers around the network servers, so each is counted and printed. All
 * parts live in one State and refer to each other by reference, so the declaration order of its
 * members is also their construction order.
 */
#include "Proctoring.h"

#include "exam/Exam.h"
#include "exam/ExamEnding.h"
#include "exam/NetworkExamServer.h"
#include "face/FaceMatcher.h"
#include "face/FaceModels.h"
#include "face/YuNetFaceFinder.h"
#include "linux/EwmhWindowSource.h"
#include "linux/FFmpegCamera.h"
#include "linux/PulseMicrophone.h"
#include "linux/XcbScreenSource.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "broker/CameraState.h"
#include "broker/CompanionState.h"
#include "broker/MQTT.h"
#include "model/ExamState.h"
#include "model/Response.h"
#include "monitor/Camera.h"
#include "monitor/Microhone.h"
#include "monitor/Mobile.h"
#include "monitor/MonitorMessages.h"
#include "monitor/MonitorStream.h"
#include "monitor/MonitorWindow.h"
#include "monitor/NetworkEvidenceServer.h"
#include "monitor/ScreenWatch.h"
#include "network/Network.h"
#include "platform/Reachability.h"
#include "storage/Logger.h"

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <iostream>

namespace veyla {

namespace fs = std::filesystem;

namespace {

// The monitors look at the camera once a second (the pre-exam check every 0.3 s): more frames
// than this would only be read and dropped.
constexpr int monitoredFramesPerSecond = 5;

} // namespace

// Holds every collaborator of the run. The fixed members are declared in dependency order: session
// precedes network, each network server precedes the reporting wrapper around it, and exam
// precedes context, which takes it. The device sources and monitors are created later by
// startMonitors and stay null for anything skipped.
struct Proctoring::State {
    // Every upload of the monitors passes here on its way to the server, so the run can say what it sent.
    class ReportingEvidence final : public EvidenceServer {
    public:
        ReportingEvidence(State& s, EvidenceServer& inner) : s_(s), inner_(inner) {}
        // Each upload is forwarded unchanged, with its handler replaced by one that first reports
        // the outcome under a readable kind.
        void uploadFace(const Path& file, bool faceCheating, bool multipleFaces, UploadHandler handler) override
        {
            inner_.uploadFace(file, faceCheating, multipleFaces, wrap("face", file, std::move(handler)));
        }
        void uploadScreenShot(const std::string& programName, const Path& file, UploadHandler handler) override
        {
            inner_.uploadScreenShot(programName, file, wrap("screenshot of " + programName, file, std::move(handler)));
        }
        void sendCamera(const Path& file, UploadHandler handler) override { inner_.sendCamera(file, wrap("camera stream", file, std::move(handler))); }
        void sendScreen(const Path& file, UploadHandler handler) override { inner_.sendScreen(file, wrap("screen stream", file, std::move(handler))); }
        void sendMobile(const Path& file, UploadHandler handler) override { inner_.sendMobile(file, wrap("companion stream", file, std::move(handler))); }
        void sendAudio(const Path& file, AnswerHandler answer) override
        {
            // Audio is answered with optional JSON rather than a bool; it counts as sent when an
            // answer arrived.
            inner_.sendAudio(file, [this, name = file.filename().string(), answer = std::move(answer)](const std::optional<Json>& a) {
                s_.sent("audio", name, a.has_value());
                if (answer)
                    answer(a);
            });
        }

    private:
        // The returned handler counts and prints the outcome under the kind and the file name,
        // then passes the verdict on; a null handler is allowed. The name is copied into the
        // handler, so it does not depend on the caller's path once the upload finishes.
        UploadHandler wrap(std::string kind, const Path& file, UploadHandler handler)
        {
            return [this, kind = std::move(kind), name = file.filename().string(), handler = std::move(handler)](bool accepted) {
                s_.sent(kind, name, accepted);
                if (handler)
                    handler(accepted);
            };
        }
        State& s_;
        EvidenceServer& inner_;
    };

    // The exam's own uploads (episode videos, the report), reported like the monitors'.
    class ReportingExamServer final : public ExamServer {
    public:
        ReportingExamServer(State& s, ExamServer& inner) : s_(s), inner_(inner) {}
        // Starting the exam and the student event pass straight through; only uploads are counted.
        void startExam(StartAnswer answer) override { inner_.startExam(std::move(answer)); }
        void startStudentEvent() override { inner_.startStudentEvent(); }
        void uploadSingle(DataSource data, const std::string& fileName, UploadHandler handler) override
        {
            inner_.uploadSingle(std::move(data), fileName, [this, fileName, handler = std::move(handler)](bool accepted) {
                s_.sent("file", fileName, accepted);
                if (handler)
                    handler(accepted);
            });
        }
        void uploadMonitor(const std::filesystem::path& file, UploadHandler handler) override
        {
            inner_.uploadMonitor(file, [this, name = file.filename().string(), handler = std::move(handler)](bool accepted) {
                s_.sent("mosaic", name, accepted);
                if (handler)
                    handler(accepted);
            });
        }

    private:
        State& s_;
        ExamServer& inner_;
    };

    // Stands in for the exam window: it reports the dashboard as shown, and turns warnings,
    // removal, errors and pairing requests into printed lines.
    class Window final : public MonitorWindow {
    public:
        explicit Window(State& s) : s_(s) {}
        bool isDashboardShown() const override { return true; }
        void showWarning(int kind) override { s_.print("warning: kind " + std::to_string(kind)); }
        void removeStudent() override { s_.print("removed by the monitors"); }
        void showError(const std::string& text) override { s_.print("error: " + text); }
        void showPairing(const std::string&) override { s_.print("companion: pairing asked again"); }

    private:
        State& s_;
    };

    // Prints sounds by name instead of playing them.
    class Sounds final : public platform::SoundPlayer {
    public:
        explicit Sounds(State& s) : s_(s) {}
        void play(const std::string& name) override { s_.print("sound: " + name); }

    private:
        State& s_;
    };

    // The steps of the exam's end as this run takes them. Window and cancel-button steps do
    // nothing. The companion is told to stop through a control message, and monitors and the
    // broker are shut down through State. Recordings are composed before sendingDidFinish leads to
    // finish().
    class Ending final : public ExamEnding {
    public:
        explicit Ending(State& s) : s_(s) {}
        void publishCompanionEnd() override
        {
            if (s_.mobile)
                s_.mobile->sendControl(true);
        }
        void markCancellable() override {}
        void disconnectBroker() override { s_.disconnectBroker(); }
        void closeBrowserAndSideWindows() override {}
        void showRemoval(const std::string& message) override { s_.print("end: removed: " + message); }
        void showCloseScreen() override { s_.print("end: close screen"); }
        void stopMonitors() override { s_.stopMonitors(); }
        void composeRecordings(std::function<void()> done) override
        {
            // A running companion composes its recordings. Without one, the screen watch composes.
            // With neither, done runs at once so the end is not held up.
            if (s_.mobile)
                s_.mobile->stopAndCompose(std::move(done));
            else if (s_.watch)
                s_.watch->compose(std::move(done));
            else
                done();
        }
        void setCloseButtonTitle(const std::string&) override {}
        void sendingDidFinish() override { s_.finish(); }

    private:
        State& s_;
    };

    // What the broker's presence message reads of the exam, the camera and the companion.
    struct Presence final : ExamState, CameraState, CompanionState {
        explicit Presence(State& s) : s_(s) {}
        bool isRunning() const override { return s_.exam.isRunning(); }
        bool isCaptureRunning() const override { return s_.camera && s_.camera->isSessionRunning(); }
        // The event's face setting is read only once the session has an event.
        bool canOn() const override { return s_.session.hasEvent() && s_.session.event().canRecordFace; }
        bool isOnline() const override { return s_.mobile && s_.mobile->isOnline; }

    private:
        State& s_;
    };

    // The Exam gets a callback that starts the screen watch's recording on request and does
    // nothing while no watch exists. Its log lines go to the logger. The Monitor::Context shares
    // the exam, session and server with the monitors. It also gets a factory that makes an FFMPEG
    // for each media source.
    State(platform::MainLoop& loop, Options o)
        : loop(loop), options(std::move(o)), constants(options.roots), logger(constants, loop.clock()),
          network(loop, session, networkOptions(options, logger)), networkExamServer(network), examServer(*this, networkExamServer), networkEvidence(network),
          evidence(*this, networkEvidence), runner(loop), sounds(*this), window(*this),
          exam(Exam::Services{loop, session, examServer, sounds, constants, logger, {}, [this] { if (watch) watch->startRecording(); },
                              [this](const std::string& line) { logger.log(line); }}),
          context{loop, session, constants, logger, examServer, exam,
                  [this](const fs::path& source) {
                      // Every FFMPEG runs through the one shared child-process runner, and its
                      // output lines are logged.
                      return FFMPEG::make({this->loop, runner, FFMPEG::findExecutable(), [this](const std::string& l) { logger.log(l); }},
                                          source);
                  }},
          matcher(loop, session)
    {
    }

    // Static because it runs inside the constructor's initialiser list, before the object is
    // complete. The log callback holds a reference to the logger member, which is constructed
    // before network.
    static Network::Options networkOptions(const Options& o, Logger& logger)
    {
        Network::Options n;
        n.serverAddress = o.server;
        n.reachable = platform::isInternetReachable;
        n.log = [&logger](std::string_view line) { logger.log(line); };
        return n;
    }

    // Falls back to standard output when the caller gave no printer.
    void print(const std::string& line)
    {
        if (options.print)
            options.print(line);
        else
            std::cout << line << std::endl;
    }
    // Counts the upload as sent or refused by its verdict and prints one line, for example "sent:
    // screenshot of Firefox shot.jpg".
    void sent(const std::string& kind, const std::string& name, bool accepted)
    {
        ++(accepted ? summary.uploads : summary.refused);
        print(std::string(accepted ? "sent: " : "refused: ") + kind + " " + name);
    }
    // The monitor's name goes into the summary's skipped list, and the reason is printed.
    void skip(const std::string& monitor, const std::string& why)
    {
        summary.skipped.push_back(monitor);
        print("skipped: " + monitor + ": " + why);
    }

    // Sets up every monitor the event asks for whose device answers; the rest are reported.
    void startMonitors()
    {
        const auto& event = session.event();
        // A display set in the options wins over DISPLAY; with neither, an empty name is passed to
        // the screen and window sources.
        const std::string display = options.display.empty() ? (getenv("DISPLAY") ? getenv("DISPLAY") : "") : options.display;

        if (event.canRecordFace) {
            std::string error;
            // A --camera text is parsed, and error is filled when parsing fails; without one, the
            // default input is used.
            std::optional<desktop::FFmpegCamera::Input> input =
                options.camera ? desktop::FFmpegCamera::parseInput(*options.camera, error) : desktop::FFmpegCamera::defaultInput();
            if (!input)
                skip("camera", error.empty() ? "not a camera: " + *options.camera : error);
            else if (!FaceModels::load())
                skip("camera", "the face models are missing in " + FaceModels::directory().string());
            else {
                auto cameraOptions = desktop::FFmpegCamera::forInput(*input);
                // Caps the frames the source delivers at monitoredFramesPerSecond.
                cameraOptions.deliveredPerSecond = monitoredFramesPerSecond;
                cameraSource = std::make_unique<desktop::FFmpegCamera>(loop, std::move(cameraOptions));
                if (cameraSource->open(error) != platform::CameraSource::OpenResult::opened) {
                    skip("camera", error.empty() ? "no camera device" : error);
                    // The failed source is dropped so that stopMonitors does not stop a device
                    // that never ran.
                    cameraSource.reset();
                } else {
                    finder = std::make_unique<YuNetFaceFinder>();
                    // The session gets the face finder. A photo given with --photo is loaded as
                    // the profile image that face matching compares against.
                    session.setFaceFinder(finder.get());
                    if (options.photo)
                        session.setProfileImage(cv::imread(options.photo->string()));
                    // The camera monitor starts both checking and streaming at once.
                    camera = std::make_unique<Monitor::Camera>(context, *cameraSource, Monitor::Camera::Services{*finder, matcher, evidence, window, waivers});
                    camera->startMonitoring();
                    camera->startStreaming();
                    print("watching: camera");
                }
            }
        }

        // The screen is wanted when the event records it or has any recording type other than
        // none.
        const bool wantsScreen = event.canRecordScreen || event.recordingType != EventRecordingType::none;
        // The sources and the watch are built even when the screen is not wanted, because program
        // watching below runs for every exam.
        screenSource = std::make_unique<desktop::XcbScreenSource>(display);
        windowSource = std::make_unique<desktop::EwmhWindowSource>(display);
        watch = std::make_unique<ScreenWatch>(context, ScreenWatch::Services{*screenSource, *windowSource, evidence, window,
                                                                              [this](int width) -> std::optional<Image> {
                                                                                  if (!camera)
                                                                                      return std::nullopt;
                                                                                  try {
                                                                                      return camera->currentImage(width);
                                                                                  } catch (const std::exception&) {
                                                                                      return std::nullopt;
                                                                                  }
                                                                              },
                                                                              static_cast<int>(getpid())});
        const auto screenError = watch->openScreen();
        // Stays null when openScreen failed; the error is reported only if the event wanted the
        // screen.
        screen = watch->screen();
        if (wantsScreen) {
            if (!screen)
                skip("screen", screenError.value_or(""));
            else {
                // A last-five-minutes recording is started by the exam itself.
                if (event.recordingType != EventRecordingType::last5Minutes)
                    screen->startRecording();
                // Streaming starts whatever the recording type.
                screen->startStreaming();
                print("watching: screen of display " + display);
            }
        }

        // Every exam watches the programs in front; their screenshots need the screen.
        if (const auto programsError = watch->openPrograms())
            skip("programs", *programsError);
        else {
            watch->programs()->startScanning();
            print("watching: programs");
        }

        if (event.canUseMicrophone) {
            microphoneSource = std::make_unique<desktop::PulseMicrophone>();
            std::string error;
            if (microphoneSource->open(error) != platform::MicrophoneSource::OpenResult::opened) {
                skip("microphone", error.empty() ? "no PulseAudio source" : error);
                microphoneSource.reset();
            } else {
                microphone = std::make_unique<Monitor::Microhone>(context, *microphoneSource, evidence, waivers);
                // The session starts with default settings. Its errors are only printed, and the
                // exam goes on without a microphone.
                microphone->startSession({}, [this](std::optional<AppError> e) {
                    if (e)
                        print("error: microphone: " + e->text());
                });
                print("watching: microphone");
            }
        }

        // The companion is built on both the camera and the screen monitor, so it is skipped
        // unless both are running.
        if (event.mobile) {
            if (!camera || !screen)
                skip("companion", "it streams and records with the camera and the screen, and one of them is missing");
            else
                startCompanion();
        }
    }

    // The companion follows the phone through the broker, which also carries the instructor's
    // stream switch and monitor type; its alerts and control messages go back the same way.
    void startCompanion()
    {
        const auto& event = session.event();
        MQTT::Configuration c;
        c.studentId = event.studentCode;
        c.studentName = event.studentName;
        c.eventId = event.eventCode;
        // Options that were given replace the build's defaults already held in the configuration;
        // missing ones leave those defaults.
        c.host = options.brokerHost.value_or(c.host);
        c.port = options.brokerPort.value_or(c.port);
        c.certificateFolder = options.brokerCertificates.value_or(c.certificateFolder);
        // Presence answers the broker's questions about the exam, the camera and the companion.
        // The event identity is read from the session at each call, not copied once.
        mqtt = std::make_unique<MQTT>(loop, c,
                                      MQTT::Dependencies{.currentEvent = [this] { return MQTT::identityOf(session); },
                                                         .exam = &presence,
                                                         .camera = &presence,
                                                         .companion = &presence,
                                                         .isInternetReachable = platform::isInternetReachable,
                                                         .log = [this](const std::string& l) { logger.log(l); }});
        channel = std::make_unique<Monitor::Mobile::MQTTChannel>(*mqtt);
        mobile = std::make_unique<Monitor::Mobile>(context, *channel, window, *camera, *screen);
        // The mosaic combines the watch's screen capture with the camera's current frame. The
        // camera frame is null while there is no camera monitor.
        mosaic = std::make_unique<Monitor::MonitorStream>(
            context, [this] { return watch->service()->capture(); }, [this] { return camera ? camera->currentFrame() : nullptr; });
        // The observer is keyed by brokerOwner so that disconnectBroker can remove it. Each
        // message is parsed and dispatched with the exam's running state. An AppError from a bad
        // message is logged and dropped, and the observer stays in place.
        mqtt->addObserver(brokerOwner, [this](MQTT::Topic topic, const std::string& payload) {
            try {
                handleMonitorMessage(mqtt->parseMessage(payload, mqtt->topicName(topic)), exam.isRunning(), *mobile, *mosaic);
            } catch (const AppError& e) {
                logger.log("Error `" + e.text() + "` in a broker message");
            }
        });
        const std::string where = c.host + ":" + std::to_string(c.port);
        // A failed connection is only printed and the exam continues without the companion. On
        // success the online state is published.
        mqtt->connect([this, where](const std::optional<AppError>& e) {
            if (e) {
                print("error: broker " + where + ": " + e->text());
                return;
            }
            mqtt->publishOnline();
            print("watching: companion through the broker " + where);
        });
    }

    // Does nothing when no companion was started. The observer is removed before disconnecting, so
    // no later broker message reaches the monitors during the end.
    void disconnectBroker()
    {
        if (!mqtt)
            return;
        mqtt->removeObserver(brokerOwner);
        mqtt->disconnect();
    }

    // Runs from Ending during the exam's end and again from ~Proctoring. Every part is checked,
    // since any of them may be missing.
    void stopMonitors()
    {
        if (watch)
            watch->stop();
        if (camera)
            camera->stop();
        if (cameraSource)
            cameraSource->stopRunning();
        if (microphone)
            microphone->stop();
        if (mosaic)
            mosaic->stop();
        // Only the companion's timer is cancelled here; its recording is stopped when
        // composeRecordings runs.
        if (mobile)
            mobile->timer.invalidate();
    }

    // The ended flag makes repeated calls no-ops. watchingEnds is called before the exam's end
    // begins composing and sending, and endExam then drives the Ending steps above.
    void end()
    {
        if (ended)
            return;
        ended = true;
        if (options.watchingEnds)
            options.watchingEnds();
        if (!session.event().withURL)
            exam.report.isExamAnswersSent = true; // no exam page whose answers the end would wait for
        exam.endExam(std::nullopt, ending);
    }

    // Prints the totals, for example "end: 12 uploads sent, 1 refused", and adds a note when the
    // exam still holds unsent files. It then hands the summary to the caller.
    void finish()
    {
        print("end: " + std::to_string(summary.uploads) + " uploads sent, " + std::to_string(summary.refused) + " refused" +
              (exam.isAllSent() ? "" : ", some files kept for a later send"));
        if (done)
            done(summary);
    }

    platform::MainLoop& loop;
    Options options;
    GlobalConstants constants;
    Logger logger;
    Response session;
    Network network;
    NetworkExamServer networkExamServer;
    ReportingExamServer examServer;
    NetworkEvidenceServer networkEvidence;
    ReportingEvidence evidence;
    ChildProcessRunner runner;
    Sounds sounds;
    Window window;
    Exam exam;
    Monitor::Context context;
    FaceMatcher matcher;
    DeviceWaivers waivers;
    std::unique_ptr<YuNetFaceFinder> finder;
    std::unique_ptr<desktop::FFmpegCamera> cameraSource;
    std::unique_ptr<desktop::XcbScreenSource> screenSource;
    std::unique_ptr<desktop::EwmhWindowSource> windowSource;
    std::unique_ptr<desktop::PulseMicrophone> microphoneSource;
    std::unique_ptr<Monitor::Camera> camera;
    std::unique_ptr<ScreenWatch> watch;
    Monitor::Screen* screen = nullptr; // the watch's, once the display answered
    std::unique_ptr<Monitor::Microhone> microphone;
    Presence presence{*this};
    std::unique_ptr<MQTT> mqtt;
    // Only the identity of this pointer matters: it keys the broker observer so that
    // disconnectBroker can remove exactly that observer.
    std::shared_ptr<int> brokerOwner = std::make_shared<int>(0);
    std::unique_ptr<Monitor::Mobile::MQTTChannel> channel;
    std::unique_ptr<Monitor::Mobile> mobile;
    std::unique_ptr<Monitor::MonitorStream> mosaic;
    // Shared because endExam receives the ending as a shared pointer.
    std::shared_ptr<Ending> ending = std::make_shared<Ending>(*this);
    // Holds the timer armed in run that calls end() when the watched time is up.
    platform::TimerHandle examEnd;
    bool ended = false;
    Summary summary;
    std::function<void(const Summary&)> done;
};

Proctoring::Proctoring(platform::MainLoop& loop, Options options) : state_(std::make_unique<State>(loop, std::move(options))) {}

// Stops the monitors before the state's members are destroyed.
Proctoring::~Proctoring()
{
    if (state_)
        state_->stopMonitors();
}

// The Proctoring object must outlive the run, since the callbacks here and the timer hold
// references to its state.
void Proctoring::run(std::function<void(const Summary&)> done)
{
    auto& s = *state_;
    s.done = std::move(done);
    try {
        // Converting the event JSON can throw. The error then goes into the summary, and done is
        // posted to the loop rather than called here, so it runs after run returns, as it does for
        // a started exam.
        s.session._event = std::make_shared<Response::Event>(s.options.event);
    } catch (const std::exception& e) {
        s.summary.error = e.what();
        s.loop.post([&s] { s.done(s.summary); });
        return;
    }
    // The session is linked to the exam before the start.
    s.session.setExamSession(&s.exam);
    s.exam.start([&s](std::optional<AppError> error) {
        if (error) {
            s.summary.error = error->text();
            s.print("start failed: " + error->text());
            s.done(s.summary);
            return;
        }
        s.print("started: " + s.exam.remainingTimeText());
        s.startMonitors();
        // The watched time is at least one second even if seconds is zero or negative.
        s.examEnd = s.loop.after(platform::seconds(std::max(1, s.options.seconds)), [&s] { s.end(); });
    });
}

} // namespace veyla
