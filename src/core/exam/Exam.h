#pragma once

#include "app/ExamProgress.h"
#include "exam/ExamDelegate.h"
#include "exam/ExamEnding.h"
#include "exam/ExamReport.h"
#include "exam/ExamServer.h"
#include "model/AppError.h"
#include "model/ExamResettable.h"
#include "platform/MainLoop.h"
#include "platform/SoundPlayer.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace veyla {

class GlobalConstants;
class Logger;
class Response;

// The exam in progress: the start on the server with its retries, the one-minute countdown
// with its warning sounds, added time, and the end with the report and the student's files.
// One instance per process, made by the composition root; everything runs on the main loop.
class Exam final : public ExamProgress, public ExamResettable {
public:
    using Report = ExamReport;

    struct Services {
        platform::MainLoop& loop;
        Response& session;
        ExamServer& server;
        platform::SoundPlayer& sounds;
        const GlobalConstants& constants;
        Logger& logger;
        std::function<bool()> reachable;                        // default: platform::isInternetReachable
        std::function<void()> startScreenRecording;             // the last-five-minutes recording
        std::function<void(const std::string&)> print;          // diagnostics; default: standard output
    };

    explicit Exam(Services services);
    ~Exam() override;
    Exam(const Exam&) = delete;
    Exam& operator=(const Exam&) = delete;

    std::weak_ptr<ExamDelegate> delegate;
    std::optional<std::int64_t> time;     // remaining seconds
    std::optional<std::int64_t> examTime; // granted seconds
    Report report;
    std::optional<std::deque<std::filesystem::path>> examFiles;

    // Completes with nothing on success or with the start error; transport failures are
    // retried and never reach the completion.
    void start(std::function<void(std::optional<AppError>)> completion);
    void examDidStart();
    void oneMin();
    void addTime(std::int64_t seconds);
    std::string remainingTimeText() const;
    void reset() override;
    void sendExcelReport();
    void sendExamFiles();
    // The end-of-exam sequence; `message` only for a removal. `ending` is held weakly.
    void endExam(const std::optional<std::string>& message, const std::shared_ptr<ExamEnding>& ending);

    bool isRunning() const override { return isRunning_; }
    bool isEnd() const { return isEnd_; }
    bool hasEnded() const override { return isEnd_; }
    bool isEverythingSent() const override { return isAllSent(); }
    bool isAllSent() const;
    bool hasCountdown() const;

    // A refused report or file upload is tried again after this delay (attempt 1, 2, ...).
    static platform::MainLoop::Duration retryDelay(int attempt);

private:
    void sendStart(std::shared_ptr<std::function<void(std::optional<AppError>)>> completion);
    void handleStartAnswer(const Json& answer, const std::function<void(std::optional<AppError>)>& completion);
    void startCountdown();
    void minuteCheck(std::optional<std::int64_t> previous);
    void postStatusUpdate();
    void status(const std::string& text);
    void stopTimer();
    void uploadReport(std::string data, int attempt);
    void uploadFile(std::filesystem::path file, int attempt);
    std::filesystem::path recordingsFolder() const;
    bool withURL() const;

    Services s_;
    bool isRunning_ = false;
    bool isEnd_ = false;
    mutable std::mutex timerMutex_; // guards _timer, which the countdown may be asked about from other threads
    platform::TimerHandle _timer;
    platform::TimerHandle retryTimer_;  // start retries
    platform::TimerHandle sendCheck_;   // the 1-second all-sent check at the end
    platform::TimerHandle reportRetry_;
    platform::TimerHandle fileRetry_;
    std::uint64_t generation_ = 0; // bumped by reset(): answers and uploads of an old session are dropped
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
