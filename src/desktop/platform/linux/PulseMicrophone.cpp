/*
 * Reads a PulseAudio source on a thread started by startRunning. read opens its own stream and
 * reads 80-sample buffers until stopping_ is set or a read fails, measuring each buffer and
 * handing it to the handler. open only checks that a stream can be opened, then closes it. A run
 * that ends in an error stores the reason for lastError and the log, and clears running_ so that
 * the next start joins the old thread.
 */
#include "linux/PulseMicrophone.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace veyla::desktop {

namespace {

// The format is signed 32-bit little-endian at 8000 Hz on one channel, so the fragment of 80*4*10
// = 3200 bytes holds 800 samples, or 100 ms.
const pa_sample_spec format{PA_SAMPLE_S32LE, 8000, 1};

pa_simple* openStream(const std::string& server, const std::string& source, int& error)
{
    pa_buffer_attr attr{};
    // (uint32_t)-1 leaves each of these sizes to the server's default.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // The server sends a tenth of a second at a time; it is still read and measured in 10-ms
    // buffers, but the server, its client thread and ours wake ten times less often.
    attr.fragsize = PulseMicrophone::samplesPerBuffer * 4 * 10;
    return pa_simple_new(server.empty() ? nullptr : server.c_str(), "Veyla", PA_STREAM_RECORD, source.empty() ? nullptr : source.c_str(),
                         "Exam microphone", &format, nullptr, &attr, &error);
}

} // namespace

PulseMicrophone::PulseMicrophone(Options options) : options_(std::move(options)) {}

PulseMicrophone::~PulseMicrophone()
{
    stopRunning();
}

std::string PulseMicrophone::lastError() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void PulseMicrophone::measure(platform::AudioBuffer& buffer)
{
    // 2^31 is the magnitude of the most negative sample, so v lies in [0, 1]: a full-scale sample
    // gives 0 dB and half scale about -6 dB.
    constexpr double full = 2147483648.0;
    double sum = 0, peak = 0;
    for (std::int32_t s : buffer.samples) {
        const double v = std::abs(static_cast<double>(s)) / full;
        sum += v * v;
        peak = std::max(peak, v);
    }
    const double rms = buffer.samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(buffer.samples.size()));
    // log10 of 0 is undefined, so silence, and anything below -160 dB, reports -160.
    auto db = [](double v) { return v > 0 ? std::max(-160.0, 20.0 * std::log10(v)) : -160.0; };
    buffer.averagePower = db(rms);
    buffer.peakPower = db(peak);
}

platform::MicrophoneSource::OpenResult PulseMicrophone::open(std::string& error)
{
    int code = 0;
    pa_simple* s = openStream(options_.server, options_.source, code);
    if (!s) {
        // A missing source is noDevice rather than a failure, so an absent microphone needs no
        // error text.
        if (code == PA_ERR_NOENTITY)
            return OpenResult::noDevice;
        error = std::string("PulseAudio: ") + pa_strerror(code);
        return OpenResult::failed;
    }
    pa_simple_free(s);
    return OpenResult::opened;
}

void PulseMicrophone::setBufferHandler(BufferHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

void PulseMicrophone::startRunning()
{
    if (running_)
        return;
    // Assigning over a joinable std::thread calls std::terminate, so the thread of a run that
    // ended by itself is joined first.
    if (thread_.joinable())
        thread_.join(); // a run that ended by itself
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { read(); });
}

void PulseMicrophone::stopRunning()
{
    // The reader checks stopping_ between reads, so the join waits at most for the read in
    // progress.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    running_ = false;
}

void PulseMicrophone::read()
{
    int code = 0;
    pa_simple* s = openStream(options_.server, options_.source, code);
    std::string why;
    if (!s) {
        why = std::string("Microphone stopped: ") + pa_strerror(code);
    } else {
        std::vector<std::int32_t> samples(samplesPerBuffer);
        while (!stopping_) {
            if (pa_simple_read(s, samples.data(), samples.size() * sizeof(std::int32_t), &code) < 0) {
                why = std::string("Microphone stopped: ") + pa_strerror(code);
                break;
            }
            auto buffer = std::make_shared<platform::AudioBuffer>();
            // Each buffer gets its own copy, so samples can be reused for the next read while
            // handlers keep theirs.
            buffer->samples = samples;
            measure(*buffer);
            std::lock_guard lock(handlerMutex_);
            if (handler_)
                handler_(std::move(buffer));
        }
        pa_simple_free(s);
    }
    if (!why.empty()) {
        {
            std::lock_guard lock(errorMutex_);
            lastError_ = why;
        }
        if (options_.log)
            options_.log(why);
    }
    running_ = false;
}

} // namespace veyla::desktop
