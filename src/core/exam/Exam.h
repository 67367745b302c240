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
#include <map>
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
        std::function<bool()> videosWaiting = {};               // videos of this exam still in the evidence spool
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
    // A finished evidence video on the evidence queue, sent again after each refusal with the
    // report's delays; the local file goes once the server accepted it.
    void sendRecording(const std::filesystem::path& video, const std::string& fileName);
    // The end-of-exam sequence, carried out once per exam; `message` only for a removal.
    // `ending` is held weakly.
    void endExam(const std::optional<std::string>& message, const std::shared_ptr<ExamEnding>& ending);

    bool isRunning() const override { return isRunning_; }
    bool isEnd() const { return isEnd_; }
    bool hasEnded() const override { return isEnd_; }
    bool isEverythingSent() const override { return isAllSent(); }
    bool isAllSent() const;
    bool hasCountdown() const;

    // A refused report or file upload is tried again after this delay (attempt 1, 2, ...).
    static platform::MainLoop::Duration retryDelay(int attempt);
    // A refused exam file is offered again for this long (the files after it go meanwhile);
    // then its encrypted copy is kept in the home event folder and the student may close.
    static constexpr double fileRetrySeconds = 600;

private:
    void sendStart(std::shared_ptr<std::function<void(std::optional<AppError>)>> completion);
    void handleStartAnswer(const Json& answer, const std::function<void(std::optional<AppError>)>& completion);
    void startCountdown();
    void minuteCheck(std::optional<std::int64_t> previous);
    void postStatusUpdate();
    void status(const std::string& text);
    void stopTimer();
    void uploadReport(std::string data, int attempt);
    // `inChain`: the file is the one sendExamFiles() is waiting for, not a retry beside it.
    void uploadFile(std::filesystem::path file, int attempt, platform::Clock::SteadyTime firstTry, bool inChain);
    void encryptExamFile(const std::filesystem::path& file);
    void keepRefusedFile(const std::filesystem::path& file);
    void updateFilesSent();
    void uploadRecording(std::filesystem::path video, std::string fileName, int attempt);
    // A one-shot retry timer kept until it fires or the session is reset.
    void retryLater(platform::MainLoop::Duration delay, std::function<void()> task);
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
    std::map<std::uint64_t, platform::TimerHandle> retries_; // exam files and videos refused by the server
    std::uint64_t nextRetry_ = 1;
    bool fileInChain_ = false;   // sendExamFiles() waits for an answer
    int filesRetrying_ = 0;      // refused exam files offered again beside the chain
    std::uint64_t generation_ = 0; // bumped by reset(): answers and uploads of an old session are dropped
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
