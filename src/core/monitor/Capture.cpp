#include "monitor/Capture.h"

#include "exam/Exam.h"

namespace veyla {

Monitor::Capture::Capture(Context& context, platform::CameraSource& camera)
    : Cheating(context, ExamReport::CheatingType::visual), device(Device::camera), cameraSource_(&camera)
{
}

Monitor::Capture::Capture(Context& context, platform::MicrophoneSource& microphone)
    : Cheating(context, ExamReport::CheatingType::audio), device(Device::audio), microphoneSource_(&microphone)
{
}

Monitor::Capture::~Capture()
{
    // The device thread must not reach a monitor that is gone.
    if (cameraSource_)
        cameraSource_->setFrameHandler({});
    if (microphoneSource_)
        microphoneSource_->setBufferHandler({});
}

void Monitor::Capture::store(Buffer buffer)
{
    {
        std::unique_lock lock(bufferMutex_);
        currentBuffer_ = buffer;
    }
    didReceive(buffer);
}

Monitor::Capture::Buffer Monitor::Capture::currentBuffer() const
{
    std::shared_lock lock(bufferMutex_);
    return currentBuffer_;
}

std::shared_ptr<const platform::CameraFrame> Monitor::Capture::currentFrame() const
{
    auto b = currentBuffer();
    auto* frame = std::get_if<std::shared_ptr<const platform::CameraFrame>>(&b);
    return frame ? *frame : nullptr;
}

std::shared_ptr<const platform::AudioBuffer> Monitor::Capture::currentAudio() const
{
    auto b = currentBuffer();
    auto* audio = std::get_if<std::shared_ptr<const platform::AudioBuffer>>(&b);
    return audio ? *audio : nullptr;
}

void Monitor::Capture::startPolling(Configure configure, Completion completion)
{
    poll_ = context_.loop.every(platform::seconds(0.3), [this, configure = std::move(configure), completion = std::move(completion)] {
        if (!isSessionRunning())
            return;
        poll_.invalidate();
        if (configure)
            configure(*session_);
        if (completion)
            completion(std::nullopt);
    });
}

void Monitor::Capture::startExistingSession()
{
    if (session_ && !session_->isRunning()) {
        isOn = true;
        cameraSource_ ? cameraSource_->startRunning() : microphoneSource_->startRunning();
    }
}

void Monitor::Capture::startSession(Configure configure, Completion completion)
{
    if (context_.exam.isEnd()) {
        stop();
        return;
    }
    if (session_) {
        startExistingSession();
        startPolling(std::move(configure), std::move(completion));
        return;
    }
    std::string error;
    int result = 0;
    if (cameraSource_)
        result = static_cast<int>(cameraSource_->open(error));
    else
        result = static_cast<int>(microphoneSource_->open(error));
    // Both enumerations share their order: opened, noDevice, failed, cannotAddInput.
    if (result == 1) {
        if (completion)
            completion(AppError::custom("Camera device not found!"));
        return;
    }
    if (result == 2) {
        if (completion)
            completion(AppError::custom(error));
        return;
    }
    if (cameraSource_)
        cameraSource_->setFrameHandler([this](std::shared_ptr<const platform::CameraFrame> f) { store(std::move(f)); });
    else
        microphoneSource_->setBufferHandler([this](std::shared_ptr<const platform::AudioBuffer> b) { store(std::move(b)); });
    session_ = Session{device, cameraSource_, microphoneSource_};
    if (result == 3 && completion)
        completion(AppError::custom("Cannot add input!")); // the session is still used
    if (configure)
        configure(*session_);
    isOn = true;
    cameraSource_ ? cameraSource_->startRunning() : microphoneSource_->startRunning();
    sessionDidStart();
    if (result == 0 && completion)
        completion(std::nullopt);
}

void Monitor::Capture::stop()
{
    isOn = false;
    if (!isSessionRunning())
        return;
    cameraSource_ ? cameraSource_->stopRunning() : microphoneSource_->stopRunning();
    cheatingTimer.invalidate();
    context_.values.noFaceCount = 0;
    context_.values.wrongFaceCount = 0;
    endCheating(std::nullopt);
    streamingTimer.invalidate();
}

} // namespace veyla
