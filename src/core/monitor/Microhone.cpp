/*
 * Turns microphone buffers into loudness decisions and audio evidence. The device thread queues
 * each buffer under a mutex, and one posted main-loop task drains the queue, so every list and
 * flag here is touched only on the main loop. handle() averages buffer levels into one level per
 * window, takes a baseline from the first 30 windows, opens an episode when the last 10 windows
 * reach it, and closes it after 5 quiet seconds. writeClip() writes a WAV through libsndfile,
 * converts it with the media tool and sends it. The shared alive_ flag lets late callbacks see
 * that the monitor is gone.
 */
#include "monitor/Microhone.h"

#include "exam/Exam.h"
#include "media/FFMPEG.h"
#include "model/Response.h"
#include "storage/Logger.h"

#include <sndfile.h>

#include <cmath>
#include <iostream>
#include <numeric>

namespace veyla {

namespace fs = std::filesystem;

namespace {

// A window closes at the first buffer that takes the running count to this or past it, so a window
// can hold a few extra samples, and the excess is not carried over.
constexpr int windowSamples = 1024;

// The count is clamped to the size, and an empty vector gives 0 instead of a division by zero; for
// example {1, 2, 3, 6} with count 2 gives 4.5.
float meanOfLast(const std::vector<float>& values, std::size_t count)
{
    count = std::min(count, values.size());
    if (count == 0)
        return 0;
    const float sum = std::accumulate(values.end() - static_cast<std::ptrdiff_t>(count), values.end(), 0.0f);
    return sum / static_cast<float>(count);
}

// Drops values from the front so only the newest `count` stay, and leaves shorter vectors alone.
void keepLast(std::vector<float>& values, std::size_t count)
{
    if (values.size() > count)
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(count));
}

// Same rule for the buffer deque, popping from the front.
template <class T>
void keepLast(std::deque<T>& values, std::size_t count)
{
    while (values.size() > count)
        values.pop_front();
}

// 8 kHz mono 32-bit PCM, the capture's own format.
bool writeWav(const fs::path& file, const std::vector<Monitor::Microhone::Buffer>& buffers, std::string& error)
{
    SF_INFO info{};
    info.samplerate = platform::AudioBuffer::sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    // On an open failure there is no handle to ask, so sf_strerror(nullptr) reports the library's
    // last open error.
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out) {
        error = sf_strerror(nullptr);
        return false;
    }
    for (const auto& b : buffers) {
        const auto n = static_cast<sf_count_t>(b->samples.size());
        // A short write counts as failure; the handle is closed before returning, and the partly
        // written file is left where it is.
        if (sf_write_int(out, b->samples.data(), n) != n) {
            error = sf_strerror(out);
            sf_close(out);
            return false;
        }
    }
    if (sf_close(out) != 0) {
        error = "cannot finish the file";
        return false;
    }
    return true;
}

} // namespace

Monitor::Microhone::Microhone(Context& context, platform::MicrophoneSource& microphone, EvidenceServer& evidence, const DeviceWaivers& waivers)
    : Capture(context, microphone), source_(microphone), evidence_(evidence), waivers_(waivers)
{
}

Monitor::Microhone::~Microhone()
{
    // The device thread must not reach this monitor's step while it is taken apart.
    source_.setBufferHandler({});
    *alive_ = false;
}

float Monitor::Microhone::level(const platform::AudioBuffer& buffer)
{
    // With dB values below zero, such as average -40 and peak -10, this gives 40 - 10 = 30; a
    // signal whose peak equals its average gives 0.
    return static_cast<float>(std::abs(buffer.averagePower) - std::abs(buffer.peakPower));
}

void Monitor::Microhone::didReceive(const Capture::Buffer& buffer)
{
    // Only non-null audio buffers go on; other capture buffer kinds are ignored.
    const auto* audio = std::get_if<Buffer>(&buffer);
    if (!audio || !*audio)
        return;
    // Cheating and the report belong to the main loop: every decision is made there. The
    // device gives a buffer every 10 ms; those that arrive before the loop gets to them are
    // handled together, in order, so the loop is not woken for each one.
    {
        // Only the push that finds the queue empty posts a drain, and the drain takes the whole
        // queue, so the next push after it posts again.
        std::lock_guard lock(arrivedMutex_);
        arrived_.push_back(*audio);
        if (arrived_.size() > 1)
            return; // a drain is already posted
    }
    // The posted task checks the weak pointer first, so it leaves the queue alone if the monitor
    // was destroyed before the task ran.
    std::weak_ptr<bool> alive = alive_;
    context_.loop.post([this, alive] {
        if (alive.expired())
            return;
        std::vector<Buffer> buffers;
        {
            std::lock_guard lock(arrivedMutex_);
            // The queue is swapped out under the lock and handled outside it, so the device thread
            // waits only for the swap.
            buffers.swap(arrived_);
        }
        for (const auto& b : buffers)
            handle(b);
    });
}

void Monitor::Microhone::handle(const Buffer& buffer)
{
    // Buffers that arrive while the exam is not running leave every list untouched.
    if (!context_.exam.isRunning())
        return;
    bufferList.push_back(buffer);
    thresholdBufferList.push_back(level(*buffer));
    numberOfSamples += static_cast<int>(buffer->samples.size());
    // With 80-sample buffers, the 13th buffer takes the count to 1040 and closes a window whose
    // level is the mean of those 13 buffer levels.
    if (numberOfSamples >= windowSamples) {
        numberOfSamples = 0;
        thresholdList.push_back(meanOfLast(thresholdBufferList, thresholdBufferList.size()));
        thresholdBufferList.clear();
    }
    const std::size_t n = thresholdList.size();
    const auto now = context_.loop.clock().wallNow();
    if (!isCheatRecordStarted) {
        // No decision is made until a baseline exists, and the baseline is the mean of the newest
        // 30 window levels.
        if (!maximumThresholdLevel) {
            if (n >= 30) {
                maximumThresholdLevel = meanOfLast(thresholdList, 30);
                // Judged against themselves the baseline's own windows would count as loud
                // (their mean equals it): only windows after it decide.
                thresholdList.clear();
            }
            return;
        }
        // Opening an episode needs at least 10 windows gathered since the baseline or since the
        // last trim.
        if (n < 10)
            return;
        if (meanOfLast(thresholdList, 10) >= *maximumThresholdLevel) {
            if (waivers_.microphone || context_.exam.isEnd()) {
                // Nothing reads more than the last buffers here; keep the lists bounded.
                keepLast(thresholdList, 10);
                keepLast(bufferList, keptBuffers);
                return;
            }
            // The clip counters follow the attempt number that startCheating just raised, so this
            // episode's clips are numbered from one.
            startCheating();
            clipsOfEpisode_ = 0;
            clipsAttempt_ = currentCheatingAttempt;
        } else {
            // A quiet check trims the lists, so a long quiet exam keeps only 10 levels and
            // keptBuffers buffers.
            keepLast(thresholdList, 10);
            keepLast(bufferList, keptBuffers);
        }
        return;
    }
    // Each check in an open episode waits for 30 windows, and because writeClip clears the lists,
    // every clip starts that count again.
    if (n < 30)
        return;
    if (meanOfLast(thresholdList, 30) >= *maximumThresholdLevel) {
        // Loud again: from 60 seconds after the episode began, every loud check writes an
        // intermediate clip (59 s gives 0 minutes and no clip, 61 s gives one), and lastRecord
        // marks the latest loud check.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - cheatingStartedAt.value_or(now)).count();
        if (elapsed / 60 > 0)
            writeClip(false);
        lastRecord = now;
        return;
    }
    // Quiet ends the episode only once a loud check has set lastRecord and at least 5 seconds have
    // passed since it; until then the windows keep piling up.
    if (!lastRecord || now - *lastRecord < std::chrono::seconds(5))
        return;
    // The trailing quiet stays out of the clip.
    for (int i = 0; i < 500 && !bufferList.empty(); ++i)
        bufferList.pop_back();
    // The last clip closes the episode and, once the server saves it, yields the report row.
    writeClip(true);
}

std::string Monitor::Microhone::clipName()
{
    // Without an event, the code part of the name is empty.
    const std::string code = context_.session.hasEvent() ? context_.session.event().eventCode : std::string();
    // A new attempt number resets the per-episode clip count, so the first clip of each episode
    // has no suffix.
    if (clipsAttempt_ != currentCheatingAttempt) {
        clipsAttempt_ = currentCheatingAttempt;
        clipsOfEpisode_ = 0;
    }
    ++clipsOfEpisode_;
    // Later clips of an episode carry their number right after the attempt's, so none is
    // written over a clip that still waits for its upload.
    const std::string split = clipsOfEpisode_ > 1 ? std::to_string(clipsOfEpisode_) : std::string();
    // With event code E1 and attempt 3, the first clip is Audio_cheat_E1_3.wav and the second is
    // Audio_cheat_E1_32.wav.
    return "Audio_cheat_" + code + "_" + std::to_string(currentCheatingAttempt) + split + ".wav";
}

void Monitor::Microhone::writeClip(bool final)
{
    // The buffers are copied out and all three lists are cleared first, so the next windows start
    // fresh whether or not the clip gets written.
    std::vector<Buffer> taken(bufferList.begin(), bufferList.end());
    bufferList.clear();
    thresholdBufferList.clear();
    thresholdList.clear();
    const std::string name = clipName();
    // The start is captured now, so the report row keeps this episode's start even if another
    // episode opens before the server answers.
    const auto start = cheatingStartedAt.value_or(context_.loop.clock().wallNow());
    // The episode closes even when nothing is buffered or the folder or the file cannot be made.
    if (final)
        isCheatRecordStarted = false;
    if (taken.empty())
        return;
    const auto folder = cheatingFolder();
    if (!folder)
        return;
    const fs::path clip = *folder / name;
    std::string error;
    if (!writeWav(clip, taken, error)) {
        std::cout << "writer failed: " << error << std::endl;
        return;
    }
    // Without a media tool the WAV stays in the episode folder and nothing is sent.
    if (!context_.media)
        return;
    Context* context = &context_;
    EvidenceServer* evidence = &evidence_;
    std::weak_ptr<bool> alive = alive_;
    // Members are reached only behind the alive check; context and evidence are held as plain
    // pointers.
    context_.media(clip)->toWAV([this, context, evidence, alive, final, start](std::optional<fs::path> converted) {
        if (!converted) {
            context->logger.log("Audio clip conversion failed");
            return;
        }
        const fs::path file = *converted;
        evidence->sendAudio(file, [this, context, alive, final, start, file](const std::optional<Json>& answer) {
            // A missing answer becomes a null Json, which fails the object check and is logged as
            // null.
            const Json value = answer.value_or(Json());
            // The converted file is removed only when the answer carries a boolean saved_voice. A
            // report row comes only when the server kept the final clip, and it is numbered by
            // currentCheatingRecord rather than by the attempt.
            if (value.is_object() && value.contains("saved_voice") && value["saved_voice"].is_boolean()) {
                std::error_code ignored;
                fs::remove(file, ignored);
                if (value["saved_voice"].get<bool>() && final && !alive.expired()) {
                    ++currentCheatingRecord;
                    const auto now = context->loop.clock().wallNow();
                    context->exam.report.excel.push_back(
                        ExamReport::Excel::make(ExamReport::CheatingType::audio, currentCheatingRecord, start, now, now, std::nullopt));
                }
            }
            context->logger.log("Audio Cheat Response: " + value.dump());
        });
    });
}

bool Monitor::Microhone::endCheating(const std::optional<std::string>&)
{
    if (!isCheatRecordStarted)
        return false;
    // An open episode is closed by writing whatever is buffered as its final clip.
    writeClip(true);
    return true;
}

void Monitor::Microhone::testMicrophone(TestCompletion completion)
{
    std::weak_ptr<bool> alive = alive_;
    startSession({}, [this, alive, completion](std::optional<AppError> error) {
        if (alive.expired())
            return;
        if (error) {
            completion(std::nullopt, AppError::custom("Unable to turn on mic: " + error->text()));
            return;
        }
        // The timer fires every 0.3 s and raises elapsed before each reading, so the first reading
        // counts as 0.6 s.
        auto elapsed = std::make_shared<double>(0.3);
        testTimer_ = context_.loop.every(platform::seconds(0.3), [this, elapsed, completion] {
            *elapsed += 0.3;
            const auto audio = currentAudio();
            const float value = audio ? level(*audio) : 0.0f;
            // Polling stops at a level of 2.5 or more, or once 10 s are reached; the epsilon
            // absorbs drift from repeated 0.3 additions.
            if (value < 2.5f && *elapsed < 10.0 - 1e-9)
                return;
            // The timer and the capture are stopped before the verdict is given.
            testTimer_.invalidate();
            stop();
            // The pass mark is lower than the early-stop mark, so a level of 1.8 at the 10 s limit
            // still passes.
            if (value >= 1.0f)
                completion(value, std::nullopt);
            else
                completion(std::nullopt, AppError::custom("Your Mic is not working"));
        });
    });
}

} // namespace veyla
