#pragma once

#include "model/FaceFinder.h"
#include "monitor/Capture.h"
#include "monitor/EvidenceServer.h"
#include "monitor/MonitorWindow.h"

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

    Services services_;
    platform::TimerHandle retry_;
    Mark openingMark_ = Mark::noFace;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // verdicts and conversions check it
};

} // namespace veyla
