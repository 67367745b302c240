#pragma once

#include "model/FaceFinder.h"
#include "monitor/Capture.h"
#include "monitor/EvidenceServer.h"
#include "monitor/MonitorWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

class FaceMatcher;

// Watches the student's face: once a second the newest frame's faces are counted, a single
// face is compared with the reference face, the student is warned, visual episodes are
// recorded with their pictures and splits, and the first picture of each is uploaded. Also
// the camera stream to the instructor. Everything but the frame arrival runs on the main loop.
class Monitor::Camera : public Monitor::Capture {
public:
    struct Services {
        FaceFinder& faces;
        const FaceMatcher& matcher;
        EvidenceServer& evidence;
        MonitorWindow& window;
        const DeviceWaivers& waivers;
    };

    // How ready the camera is before the exam; the texts are what the student reads.
    enum class FaceVerificationStatus { wait, noCamera, failed, done, notWorking, denied };
    static std::string rawValue(FaceVerificationStatus status);
    // What the camera test shows for a status: a centred paragraph of plain text, the first
    // line at `fontSize` points, the optional second line at `secondFontSize`.
    struct StatusText {
        std::string text;
        std::optional<std::string> secondLine;
        static constexpr int fontSize = 13;
        static constexpr int secondFontSize = 12;
    };
    static StatusText statusText(FaceVerificationStatus status);
    using StatusHandler = std::function<void(FaceVerificationStatus)>;

    Camera(Context& context, platform::CameraSource& camera, Services services);
    ~Camera() override;

    bool isBlackImageSent = false;
    double faceCheatingIntervalSeconds = 0; // milliseconds of bad ticks before an episode opens
    double faceMatchingIntervalSeconds = 0; // milliseconds of good ticks inside an episode, then the grace count
    std::vector<bool> facesMatched;
    int facesMatchedCounter = 0;
    std::optional<std::string> faceCheatingDesc;
    bool canOn = false;
    std::optional<platform::Clock::WallTime> faceRecordStartedAt;

    // Starts the once-a-second face check (the camera is started first when it is off).
    void startMonitoring() override;
    // Closes an open episode with its description and forgets the face recording, so the
    // next episode starts its own.
    void stop() override;
    // The camera stream: one small picture a second while the stream switch is on.
    void startStreaming();

    using Capture::startSession;
    // The pre-exam start of the camera: `done` once it runs, `notWorking` when it cannot be
    // opened; nothing once the exam has ended.
    void startSession(StatusHandler status);
    // The pre-exam face check after startSession: four matching faces pass, about ten seconds
    // without them fail (`notWorking` when no frame came at all). The camera is stopped at the
    // end and `completion` runs once. Any status but `done` is handed on unchanged.
    void verifyFace(FaceVerificationStatus after, StatusHandler completion);
    // The newest frame, at full size or `width` wide with the height in proportion.
    // Throws AppError "Current Buffer is nil" without a frame, "Cannot get image buffer!" for an empty one.
    Image currentImage(std::optional<int> width = std::nullopt) const;

private:
    enum class Mark { good, notMatched, severalFaces, noFace };
    void faceCheck();
    void compare(const Image& face, const Image& frame);
    void matched(const Image& frame);
    void notMatched(const Image& frame);
    void goodFrame(const Image& frame);
    void warn(Mark mark);
    void record(const Image& frame, Mark mark);
    void uploadFirstImage(const std::filesystem::path& image, Mark mark);
    static std::string describe(Mark mark);
    void streamTick();
    void print(const std::string& line) const;
    void verifyTick();
    void finishVerification(FaceVerificationStatus status);

    Services services_;
    platform::TimerHandle retry_;
    platform::TimerHandle verifyTimer_;
    StatusHandler verifyCompletion_; // set while a face verification runs
    int verifyBudgetMs_ = 0;
    int verifyMatches_ = 0;
    bool verifySawFrame_ = false;
    int verifyRun_ = 0; // verdicts of an earlier verification are ignored
    Mark openingMark_ = Mark::noFace;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // verdicts and conversions check it
};

} // namespace veyla
