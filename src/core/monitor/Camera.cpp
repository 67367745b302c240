#include "monitor/Camera.h"

#include "exam/Exam.h"
#include "face/FaceMatcher.h"
#include "media/FFMPEG.h"
#include "media/StreamJpeg.h"
#include "model/Response.h"
#include "monitor/Pictures.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include <iostream>

namespace veyla {

namespace fs = std::filesystem;

namespace {
constexpr int evidenceWidth = 900;
constexpr int streamWidth = 200;
} // namespace

Monitor::Camera::Camera(Context& context, platform::CameraSource& camera, Services services)
    : Capture(context, camera), services_(services)
{
}

Monitor::Camera::~Camera()
{
    *alive_ = false;
}

void Monitor::Camera::print(const std::string& line) const
{
    std::cout << line << std::endl;
}

Image Monitor::Camera::currentImage(std::optional<int> width) const
{
    auto frame = currentFrame();
    if (!frame)
        throw AppError::custom("Current Buffer is nil");
    Image image = pictures::fromFrame(*frame);
    if (image.empty())
        throw AppError::custom("Cannot get image buffer!");
    return width ? pictures::proportional(image, *width) : image;
}

void Monitor::Camera::startMonitoring()
{
    if (services_.waivers.camera || context_.exam.isEnd())
        return;
    if (isOn) {
        if (!cheatingTimer.isValid())
            cheatingTimer = context_.loop.every(platform::seconds(1), [this] { faceCheck(); });
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    startSession({}, [this, alive](std::optional<AppError> error) {
        if (alive.expired())
            return;
        if (error) {
            print("Can't turn on camera: " + error->text());
            retry_ = context_.loop.after(platform::seconds(2), [this] { startMonitoring(); });
            return;
        }
        startMonitoring();
    });
}

void Monitor::Camera::stop()
{
    // The row of an episode cut short keeps what it was about.
    if (isCheatRecordStarted)
        endCheating(faceCheatingDesc && !faceCheatingDesc->empty() ? faceCheatingDesc : std::optional<std::string>(describe(openingMark_)));
    Capture::stop();
    retry_.invalidate();
    faceRecordStartedAt.reset();
    faceCheatingDesc.reset();
    faceMatchingIntervalSeconds = 0;
    faceCheatingIntervalSeconds = 0;
}

void Monitor::Camera::faceCheck()
{
    if (context_.exam.isEnd()) {
        cheatingTimer.invalidate();
        stop();
        endCheating(std::nullopt);
        return;
    }
    if (!isSessionRunning()) {
        // The camera went away (unplugged, its program ended): its last frame is stale.
        // Start it again as the face check does for a camera that is off.
        print("Can't capture photo image!");
        cheatingTimer.invalidate();
        isOn = false;
        retry_ = context_.loop.after(platform::seconds(2), [this] { startMonitoring(); });
        return;
    }
    Image frame;
    try {
        frame = currentImage();
    } catch (const AppError&) {
        print("Can't capture photo image!");
        return;
    }
    std::vector<Image> faces = services_.faces.facesIn(frame);
    auto& values = context_.values;
    if (faces.size() == 1) {
        if (context_.session.faceImage) {
            values.noFaceCount = 0;
            compare(faces.front(), frame);
        } else {
            // Ask the session record for the reference face again (derived from the profile picture).
            context_.session.setProfileImage(context_.session.profileImage());
            goodFrame(frame);
            values.noFaceCount = 0;
            values.wrongFaceCount = 0;
        }
    } else if (faces.empty()) {
        warn(Mark::noFace);
        record(frame, Mark::noFace);
    } else {
        warn(Mark::severalFaces);
        record(frame, Mark::severalFaces);
    }
}

void Monitor::Camera::compare(const Image& face, const Image& frame)
{
    if (facesMatched.size() != 9 && !faceRecordStartedAt)
        ++facesMatchedCounter;
    if (facesMatchedCounter > 18)
        return;
    if (!faceRecordStartedAt && facesMatchedCounter % 2 != 0)
        return;
    std::weak_ptr<bool> alive = alive_;
    services_.matcher.match(
        face,
        [this, alive, frame] {
            if (!alive.expired())
                matched(frame);
        },
        [this, alive, frame](const AppError&) {
            if (!alive.expired())
                notMatched(frame);
        });
}

void Monitor::Camera::matched(const Image& frame)
{
    cheatingTimer.invalidate();
    context_.values.noFaceCount = 0;
    context_.values.wrongFaceCount = 0;
    facesMatchedCounter = 0;
    facesMatched.clear();
    goodFrame(frame);
    startMonitoring();
}

void Monitor::Camera::notMatched(const Image& frame)
{
    if (!faceRecordStartedAt) {
        warn(Mark::notMatched);
        if (facesMatched.size() == 9)
            record(frame, Mark::notMatched);
        else
            facesMatched.push_back(false);
    } else {
        record(frame, Mark::notMatched);
    }
    startMonitoring();
}

void Monitor::Camera::goodFrame(const Image& frame)
{
    if (!isCheatRecordStarted) {
        faceCheatingIntervalSeconds = 0;
        return;
    }
    faceMatchingIntervalSeconds += 1000;
    if (faceMatchingIntervalSeconds < 3000) {
        record(frame, Mark::good);
        return;
    }
    faceMatchingIntervalSeconds = 0;
    faceCheatingIntervalSeconds = 0;
    // An episode whose later frames were all good is named after the frame that opened it.
    if (!faceCheatingDesc || faceCheatingDesc->empty())
        faceCheatingDesc = describe(openingMark_);
    endCheating(faceCheatingDesc);
    faceRecordStartedAt.reset();
    faceCheatingDesc.reset();
}

void Monitor::Camera::warn(Mark mark)
{
    auto& values = context_.values;
    const auto& event = context_.session.event();
    MonitorWindow& window = services_.window;
    if (faceRecordStartedAt) {
        if (event.removePerson && values.noFaceCount >= 10) {
            values.noFaceCount = values.noFaceCount + 1;
            if (values.noFaceCount == 20 && window.isDashboardShown())
                window.removeStudent();
        }
        return;
    }
    auto show = [&window](int kind) {
        if (window.isDashboardShown())
            window.showWarning(kind);
    };
    if (mark == Mark::severalFaces || mark == Mark::notMatched) {
        values.wrongFaceCount = values.wrongFaceCount + 1;
        values.noFaceCount = 0;
        if (values.wrongFaceCount == 6)
            show(MonitorWindow::focusOnExam);
        return;
    }
    values.noFaceCount = values.noFaceCount + 1;
    values.wrongFaceCount = 0;
    if (!event.removePerson) {
        if (values.noFaceCount == 6)
            show(MonitorWindow::focusOnExam);
    } else if (values.noFaceCount == 6) {
        show(MonitorWindow::keepFaceInView);
    } else if (values.noFaceCount == 10) {
        show(MonitorWindow::focusOnExam);
    }
}

void Monitor::Camera::record(const Image& frame, Mark mark)
{
    const bool good = mark == Mark::good;
    if (faceMatchingIntervalSeconds > 0 && !good) {
        if (faceMatchingIntervalSeconds < 10000) {
            faceMatchingIntervalSeconds += 1000;
            return;
        }
        faceMatchingIntervalSeconds = 0;
    }
    if (mark != Mark::notMatched && !isCheatRecordStarted) {
        faceCheatingIntervalSeconds += 1000;
        if (faceCheatingIntervalSeconds < 10000)
            return;
    }
    faceCheatingIntervalSeconds = 0;
    const bool isNew = startCheating();
    const Image scaled = pictures::scaledToWidth(frame, evidenceWidth);
    if (scaled.empty()) {
        context_.logger.log("error: the frame cannot be scaled");
        return;
    }
    const auto folder = cheatingFolder();
    if (!folder) {
        context_.logger.log("unable to create destination to save image files!");
        return;
    }
    const fs::path image = *folder / ("img" + std::to_string(currentCheatingImageCount) + ".jpg");
    // A picture that cannot be written is lost, but the episode and its numbering go on.
    const bool written = Utility::saveJpeg(scaled, image, context_.logger);
    const auto now = context_.loop.clock().wallNow();
    if (faceRecordStartedAt) {
        // A good frame says nothing about the trouble: it must not name the episode.
        if ((!faceCheatingDesc || faceCheatingDesc->empty()) && !good)
            faceCheatingDesc = describe(mark);
        if (now - *faceRecordStartedAt >= std::chrono::seconds(180)) {
            endSplit();
            faceRecordStartedAt = now;
        }
    }
    if (isNew) {
        openingMark_ = mark;
        Utility::saveJpeg(Utility::titleImage(currentCheatingAttempt, Utility::TitleKind::camera, scaled.cols, scaled.rows, now),
                          *folder / "TIME_STAMP.jpg", context_.logger);
        faceRecordStartedAt = now;
        if (written)
            uploadFirstImage(image, mark);
    }
}

std::string Monitor::Camera::describe(Mark mark)
{
    return mark == Mark::notMatched     ? "Face not Matched"
           : mark == Mark::severalFaces ? "Multiple faces detected"
                                        : "No person and no face detected";
}

void Monitor::Camera::uploadFirstImage(const fs::path& image, Mark mark)
{
    if (!context_.media)
        return;
    EvidenceServer* evidence = &services_.evidence;
    Logger* logger = &context_.logger;
    const bool notMatched = mark == Mark::notMatched;
    const bool several = mark == Mark::severalFaces;
    context_.media(image)->recompressJPEG(true, [evidence, logger, notMatched, several](std::optional<fs::path> scrambled) {
        if (!scrambled) {
            logger->log("Encrypting image failed");
            return;
        }
        const fs::path file = *scrambled;
        evidence->uploadFace(file, notMatched, several, [file](bool accepted) {
            if (!accepted)
                return;
            std::error_code ignored;
            fs::remove(file, ignored);
        });
    });
}

std::string Monitor::Camera::rawValue(FaceVerificationStatus status)
{
    switch (status) {
    case FaceVerificationStatus::wait:
        return "Preparing face verification...";
    case FaceVerificationStatus::noCamera:
        return "No camera detected \u2014 you can request access without one.";
    case FaceVerificationStatus::failed:
        return "Face verification failed. Please try again.";
    case FaceVerificationStatus::done:
        return "Face verified successfully!";
    case FaceVerificationStatus::notWorking:
        return "Camera is not responding. Please check your device.";
    case FaceVerificationStatus::denied:
        return "Camera access is required to continue.";
    }
    return {};
}

Monitor::Camera::StatusText Monitor::Camera::statusText(FaceVerificationStatus status)
{
    StatusText text{rawValue(status), std::nullopt};
    if (status == FaceVerificationStatus::failed)
        text.secondLine = "You can continue without a camera by selecting 'No CAM'.";
    else if (status == FaceVerificationStatus::notWorking)
        text.secondLine = "Go back and select 'No CAM' to continue without a camera.";
    return text;
}

void Monitor::Camera::startSession(StatusHandler status)
{
    if (context_.exam.isEnd()) {
        stop();
        return;
    }
    const bool made = hasSession();
    std::weak_ptr<bool> alive = alive_;
    // A session that cannot add its output still runs, but the student hears only that the
    // camera does not work: one status per start.
    startSession({}, [this, alive, made, status](std::optional<AppError> error) {
        if (alive.expired())
            return;
        if (!made && hasSession())
            canOn = true;
        if (status)
            status(error ? FaceVerificationStatus::notWorking : FaceVerificationStatus::done);
    });
}

void Monitor::Camera::verifyFace(FaceVerificationStatus after, StatusHandler completion)
{
    if (after != FaceVerificationStatus::done) {
        if (completion)
            completion(after);
        return;
    }
    ++verifyRun_;
    verifyCompletion_ = completion ? std::move(completion) : [](FaceVerificationStatus) {};
    verifyBudgetMs_ = 0;
    verifyMatches_ = 0;
    verifySawFrame_ = false;
    verifyTimer_ = context_.loop.every(platform::seconds(0.3), [this] { verifyTick(); });
}

void Monitor::Camera::verifyTick()
{
    // Time runs on ticks without a frame too, so a camera that never delivers one ends the check.
    verifyBudgetMs_ += 300;
    Image frame;
    try {
        frame = currentImage();
    } catch (const AppError&) {
        if (verifyBudgetMs_ >= 10000)
            finishVerification(verifySawFrame_ ? FaceVerificationStatus::failed : FaceVerificationStatus::notWorking);
        return;
    }
    verifySawFrame_ = true;
    std::vector<Image> faces = services_.faces.facesIn(frame);
    if (faces.size() == 1) {
        std::weak_ptr<bool> alive = alive_;
        const int run = verifyRun_;
        auto current = [this, alive, run] { return !alive.expired() && verifyCompletion_ && run == verifyRun_; };
        services_.matcher.match(
            faces.front(),
            [this, current] {
                if (!current())
                    return;
                if (verifyMatches_ == 3)
                    finishVerification(FaceVerificationStatus::done);
                else
                    ++verifyMatches_;
            },
            [this, current](const AppError&) {
                if (current() && verifyBudgetMs_ >= 10000)
                    finishVerification(FaceVerificationStatus::failed);
            });
    }
    if (verifyCompletion_ && verifyBudgetMs_ >= 10000)
        finishVerification(FaceVerificationStatus::failed);
}

void Monitor::Camera::finishVerification(FaceVerificationStatus status)
{
    verifyTimer_.invalidate();
    StatusHandler completion = std::move(verifyCompletion_);
    verifyCompletion_ = nullptr;
    stop();
    if (completion)
        completion(status);
}

void Monitor::Camera::startStreaming()
{
    if (streamingTimer.isValid() || !currentFrame())
        return;
    streamingTimer = context_.loop.every(platform::seconds(1), [this] { streamTick(); });
}

void Monitor::Camera::streamTick()
{
    if (!context_.values.stream) {
        streamingTimer.invalidate();
        return;
    }
    Image image;
    try {
        image = currentImage(streamWidth);
    } catch (const AppError& e) {
        context_.logger.log("Error[capture_stream_camera_image]: " + e.text());
        if (isBlackImageSent)
            return;
        isBlackImageSent = true;
        image = Utility::placeholderImage(streamWidth, 100);
    }
    const auto url = monitorFolder(context_, "camera", 0, true);
    if (!url) {
        context_.logger.log("Camera: Cannot create stream url!");
        return;
    }
    if (auto error = media::writeStreamJpeg(image, *url)) {
        context_.logger.log("Failed to save image: " + *error);
        return;
    }
    Logger* logger = &context_.logger;
    services_.evidence.sendStreamPicture(EvidenceServer::Stream::camera, *url, [logger](const std::string& line) { logger->log(line); });
}

} // namespace veyla
