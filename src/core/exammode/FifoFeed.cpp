#include "exammode/FifoFeed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace veyla {

std::unique_ptr<FifoFeed> FifoFeed::stream(std::filesystem::path fifo, std::size_t maxQueuedBytes)
{
    return std::unique_ptr<FifoFeed>(new FifoFeed(std::move(fifo), false, 1, maxQueuedBytes, {}));
}

std::unique_ptr<FifoFeed> FifoFeed::frames(std::filesystem::path fifo, double framesPerSecond, std::string blank)
{
    return std::unique_ptr<FifoFeed>(new FifoFeed(std::move(fifo), true, framesPerSecond, 0, std::move(blank)));
}

FifoFeed::FifoFeed(std::filesystem::path fifo, bool paced, double framesPerSecond, std::size_t maxQueuedBytes, std::string blank)
    : fifo_(std::move(fifo)),
      paced_(paced),
      period_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / framesPerSecond))),
      maxQueuedBytes_(maxQueuedBytes),
      newest_(std::move(blank)),
      started_(std::chrono::steady_clock::now())
{
    thread_ = std::thread([this] { run(); });
}

FifoFeed::~FifoFeed()
{
    abort();
    if (thread_.joinable())
        thread_.join();
}

void FifoFeed::push(std::string bytes)
{
    std::lock_guard lock(mutex_);
    if (closing_ || aborted_)
        return;
    if (paced_) {
        newest_ = std::move(bytes);
        return;
    }
    if (queuedBytes_ + bytes.size() > maxQueuedBytes_)
        return; // the reader is far behind: losing sound beats holding it all
    queuedBytes_ += bytes.size();
    queue_.push_back(std::move(bytes));
    changed_.notify_all();
}

void FifoFeed::close()
{
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
}

void FifoFeed::abort()
{
    {
        std::lock_guard lock(mutex_);
        if (aborted_)
            return;
        aborted_ = true;
        changed_.notify_all();
    }
    // A writer still waiting in open() for a reader is let through by one of our own.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (thread_.joinable())
            thread_.join();
        ::close(fd);
    }
}

std::uint64_t FifoFeed::framesWritten() const
{
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

bool FifoFeed::openPipe(int& fd)
{
    // Blocks until the reader opens its end (or abort() opens one for us).
    fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::lock_guard lock(mutex_);
    if (aborted_)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool FifoFeed::writeAll(int fd, const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        {
            std::lock_guard lock(mutex_);
            if (aborted_)
                return false;
        }
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100); // checks for abort() every 100 ms
            continue;
        }
        return false; // EPIPE: the reader is gone
    }
    return true;
}

void FifoFeed::run()
{
    // A reader that goes away must give EPIPE here, not end the client with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    int fd = -1;
    if (!openPipe(fd)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Frames count from the start of the feed, not from when the reader came: the pictures
    // missed meanwhile are written at once, so the video lasts as long as the recording.
    auto next = started_;
    for (;;) {
        std::string piece;
        {
            std::unique_lock lock(mutex_);
            if (paced_) {
                changed_.wait_until(lock, next, [&] { return aborted_ || closing_; });
                if (aborted_ || closing_)
                    break;
                piece = newest_;
                next += period_;
            } else {
                changed_.wait(lock, [&] { return aborted_ || closing_ || !queue_.empty(); });
                if (aborted_ || queue_.empty())
                    break;
                piece = std::move(queue_.front());
                queue_.pop_front();
                queuedBytes_ -= piece.size();
            }
        }
        if (!writeAll(fd, piece))
            break;
        if (paced_) {
            std::lock_guard lock(mutex_);
            ++framesWritten_;
        }
    }
    ::close(fd);
}

} // namespace veyla
