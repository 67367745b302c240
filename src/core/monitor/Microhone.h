#pragma once

#include "monitor/Capture.h"
#include "monitor/EvidenceServer.h"
#include "monitor/MonitorWindow.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// Listens to the microphone: one level per window of about 1024 samples, a quiet baseline
// from the first 30 windows, an audio episode while the recent windows are as loud as the
// baseline or louder, clips of the episode written, converted and sent, and the report row
// once the server says it kept the final clip. Buffers arrive on the device thread and are
// handed to the main loop, where every step of this monitor runs.
class Monitor::Microhone : public Monitor::Capture {
public:
    using Buffer = std::shared_ptr<const platform::AudioBuffer>;
    // While the waiver keeps the level loud nothing reads more than this many buffers.
    static constexpr std::size_t keptBuffers = 200;

    Microhone(Context& context, platform::MicrophoneSource& microphone, EvidenceServer& evidence, const DeviceWaivers& waivers);
    ~Microhone() override;

    std::deque<Buffer> bufferList;
    std::vector<float> thresholdList;
    std::optional<float> maximumThresholdLevel;
    int currentCheatingRecord = 0;
    int numberOfSamples = 0;
    std::vector<float> thresholdBufferList;
    std::optional<platform::Clock::WallTime> lastRecord;

    // |average power| - |peak hold| in dB: grows as the peak rises above the average.
    static float level(const platform::AudioBuffer& buffer);

    // The buffer step; runs on the main loop.
    void handle(const Buffer& buffer);
    // Writes the final clip of an open episode (the description is not used).
    bool endCheating(const std::optional<std::string>& description = std::nullopt) override;

    // The pre-exam test: the measured level, or the error.
    using TestCompletion = std::function<void(std::optional<float> level, std::optional<AppError> error)>;
    void testMicrophone(TestCompletion completion);

protected:
    void didReceive(const Capture::Buffer& buffer) override;

private:
    void writeClip(bool final);
    std::string clipName();

    platform::MicrophoneSource& source_;
    EvidenceServer& evidence_;
    const DeviceWaivers& waivers_;
    int clipsOfEpisode_ = 0;  // clips written for the open episode; numbers the later ones
    int clipsAttempt_ = 0;    // the episode they belong to
    platform::TimerHandle testTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Buffers from the device thread not yet handled on the main loop, in order.
    std::mutex arrivedMutex_;
    std::vector<Buffer> arrived_;
};

} // namespace veyla
