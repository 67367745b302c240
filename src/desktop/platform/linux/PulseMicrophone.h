#pragma once

#include "platform/MicrophoneSource.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace veyla::desktop {

// The default PulseAudio source (PipeWire's pulse server too) read with libpulse-simple at
// 8 kHz mono 32-bit on a thread of its own, in buffers of 80 samples (10 ms). Each buffer
// carries its average (RMS) and peak level in dBFS.
class PulseMicrophone final : public platform::MicrophoneSource {
public:
    static constexpr int samplesPerBuffer = 80;

    struct Options {
        std::string server; // empty: the default server
        std::string source; // empty: the default source
        std::function<void(const std::string&)> log; // why the microphone stopped; dropped when empty
    };

    PulseMicrophone() : PulseMicrophone(Options{}) {}
    explicit PulseMicrophone(Options options);
    ~PulseMicrophone() override;

    OpenResult open(std::string& error) override;
    void setBufferHandler(BufferHandler handler) override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override { return running_; }

    // Why the last run ended on its own (the source disappeared); empty otherwise.
    std::string lastError() const;

    // The levels of a buffer: RMS and peak in dBFS, -160 for silence.
    static void measure(platform::AudioBuffer& buffer);

private:
    void read();

    Options options_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::mutex handlerMutex_; // guards handler_; held while a buffer is handed over
    BufferHandler handler_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

} // namespace veyla::desktop
