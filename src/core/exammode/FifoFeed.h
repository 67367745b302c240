#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace veyla {

// Feeds a named pipe that a child process reads, on a thread of its own, so that a slow or
// stuck reader never holds the device thread that produces the bytes. Two ways of feeding:
// a stream of pieces in order (sound), or the newest picture written at a steady rate,
// repeated or skipped as needed (video at a fixed frame rate whatever the camera delivers).
class FifoFeed {
public:
    // A stream of pieces; pieces beyond `maxQueuedBytes` waiting are dropped.
    static std::unique_ptr<FifoFeed> stream(std::filesystem::path fifo, std::size_t maxQueuedBytes);
    // The newest frame `framesPerSecond` times a second; `blank` until the first frame came.
    static std::unique_ptr<FifoFeed> frames(std::filesystem::path fifo, double framesPerSecond, std::string blank);
    ~FifoFeed();
    FifoFeed(const FifoFeed&) = delete;
    FifoFeed& operator=(const FifoFeed&) = delete;

    // From any thread.
    void push(std::string bytes);
    // What is queued is written, then the pipe is closed: the reader sees its end.
    void close();
    // Stops at once, also when the reader never opened the pipe or stopped reading.
    void abort();
    // Frames written so far (frames mode).
    std::uint64_t framesWritten() const;

private:
    FifoFeed(std::filesystem::path fifo, bool paced, double framesPerSecond, std::size_t maxQueuedBytes, std::string blank);
    void run();
    bool openPipe(int& fd);
    bool writeAll(int fd, const std::string& bytes);

    const std::filesystem::path fifo_;
    const bool paced_;
    const std::chrono::nanoseconds period_;
    const std::size_t maxQueuedBytes_;
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::string newest_;
    bool closing_ = false;
    bool aborted_ = false;
    std::uint64_t framesWritten_ = 0;
    const std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};

} // namespace veyla
