#pragma once

#include "model/AppError.h"
#include "monitor/Cheating.h"
#include "platform/CameraSource.h"
#include "platform/MainLoop.h"
#include "platform/MicrophoneSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

namespace veyla {

// A monitor with a capture session of one device: the camera (visual episodes) or the
// microphone (audio episodes). The newest frame or buffer is kept behind a reader-writer lock:
// the device thread replaces it, readers on any thread take a reference.
class Monitor::Capture : public Monitor::Cheating {
public:
    enum class Device { audio, camera };
    static std::string rawValue(Device device) { return device == Device::audio ? "Audio" : "Camera"; }

    using Buffer = std::variant<std::monostate, std::shared_ptr<const platform::CameraFrame>, std::shared_ptr<const platform::AudioBuffer>>;
    // The running session, handed to the configure step.
    struct Session {
        Device device;
        platform::CameraSource* camera = nullptr;
        platform::MicrophoneSource* microphone = nullptr;
        bool isRunning() const { return camera ? camera->isRunning() : microphone->isRunning(); }
    };
    using Configure = std::function<void(Session&)>;
    using Completion = std::function<void(std::optional<AppError>)>;

    Capture(Context& context, platform::CameraSource& camera);
    Capture(Context& context, platform::MicrophoneSource& microphone);
    ~Capture() override;

    const Device device;
    // "VeylaCameraInput" / "VeylaAudioInput": the name of the thread buffers arrive on.
    std::string sampleBufferDelegateQueue() const { return "Veyla" + rawValue(device) + "Input"; }
    bool isOn = false;
    platform::TimerHandle cheatingTimer;
    platform::TimerHandle streamingTimer;

    bool hasSession() const { return session_.has_value(); }
    bool isSessionRunning() const { return session_ && session_->isRunning(); }
    // Makes sure the session runs (making it on first use); `configure` sees it before it starts.
    void startSession(Configure configure, Completion completion);
    // Starts a session made earlier (by a pre-exam test) when it is not running.
    void startExistingSession();
    virtual void stop();

    Buffer currentBuffer() const;
    std::shared_ptr<const platform::CameraFrame> currentFrame() const;
    std::shared_ptr<const platform::AudioBuffer> currentAudio() const;

protected:
    // Called on the device thread after a buffer was stored; the microphone analyses it here.
    virtual void didReceive(const Buffer&) {}
    // After a session this monitor made has started: the camera starts its face check.
    virtual void sessionDidStart() {}

private:
    void store(Buffer buffer);
    void startPolling(Configure configure, Completion completion);

    platform::CameraSource* cameraSource_ = nullptr;
    platform::MicrophoneSource* microphoneSource_ = nullptr;
    std::optional<Session> session_;
    platform::TimerHandle poll_;
    mutable std::shared_mutex bufferMutex_; // guards currentBuffer_
    Buffer currentBuffer_;
};

} // namespace veyla
