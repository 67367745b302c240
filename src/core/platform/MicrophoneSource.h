#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veyla::platform {

// One buffer of microphone sound: 8 kHz mono 32-bit integer linear PCM with its levels
// (decibels relative to full scale, as the platform's meter reports them).
struct AudioBuffer {
    static constexpr int sampleRate = 8000;
    std::vector<std::int32_t> samples;
    double averagePower = -160.0;
    double peakPower = -160.0;
};

// The default audio input.
class MicrophoneSource {
public:
    enum class OpenResult { opened, noDevice, failed, cannotAddInput };
    using BufferHandler = std::function<void(std::shared_ptr<const AudioBuffer>)>;

    virtual ~MicrophoneSource() = default;
    // Finds the device and prepares 8 kHz mono 32-bit output. `error` explains `failed`.
    virtual OpenResult open(std::string& error) = 0;
    // Buffers arrive on the source's own thread, one at a time. Once this returns, the old
    // handler is no longer running nor called again (monitors clear it when they go).
    virtual void setBufferHandler(BufferHandler handler) = 0;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace veyla::platform
