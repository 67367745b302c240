/*
 * Runs one exam on the client's main loop: the start request with its retries, a countdown in
 * whole minutes with alert sounds, and time added during the exam. It also runs the end, which
 * sends the report, exam files and recordings and then polls until all have gone. Answers and
 * timers come back as callbacks holding a weak_ptr to alive_ and the generation_ they began under.
 * A callback returns once the Exam is gone or reset has moved generation_ on. The order is start,
 * handleStartAnswer, examDidStart and the minute timer, then endExam, composeRecordings,
 * sendExcelReport, the sendExamFiles chain and the sendCheck_ poll.
 */
#include "exam/Exam.h"

#include "model/Response.h"
#include "model/Url.h"
#include "platform/Reachability.h"
#include "storage/Cryptography.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include <algorithm>
#include <iostream>
#include <limits>

namespace veyla {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Overflow needs both operands of one sign, so b's sign picks the end to clamp to: INT64_MAX + 5
// gives INT64_MAX.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace

Exam::Exam(Services services) : s_(std::move(services))
{
    if (!s_.reachable)
        s_.reachable = platform::isInternetReachable;
    if (!s_.print)
        s_.print = [](const std::string& line) { std::cout << line << std::endl; };
}

Exam::~Exam()
{
    *alive_ = false;
}

// Attempts start at 1, and the shift is capped at 16. For example, attempt 7 gives 5 × 64 = 320 s,
// which is capped to 300.
platform::MainLoop::Duration Exam::retryDelay(int attempt)
{
    // 5 s, 10 s, 20 s ... at most 5 minutes: a server that refuses is not hammered, and a
    // fixed one is tried again soon enough for the student waiting on the close screen.
    const double seconds = std::min(300.0, 5.0 * static_cast<double>(1u << std::min(attempt - 1, 16)));
    return platform::seconds(seconds);
}

void Exam::status(const std::string& text)
{
    if (auto d = delegate.lock())
        d->examStatusDidChange(text);
}

void Exam::start(std::function<void(std::optional<AppError>)> completion)
{
    sendStart(std::make_shared<std::function<void(std::optional<AppError>)>>(std::move(completion)));
}

void Exam::sendStart(std::shared_ptr<std::function<void(std::optional<AppError>)>> completion)
{
    status("Starting Exam...");
    // The generation is captured when the request goes out, so an answer arriving after reset is
    // dropped.
    const auto generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    s_.server.startExam([this, alive, generation, completion](const std::optional<Json>& answer) {
        if (!alive.lock() || generation != generation_)
            return;
        if (answer) {
            handleStartAnswer(*answer, *completion);
            return;
        }
        // While the network is reachable, a 5-second countdown ticks once a second before the next
        // send. Without a network, reachability is checked every second and the start is sent as
        // soon as it returns. In both cases the timer cancels itself before sending again.
        if (s_.reachable()) {
            auto counter = std::make_shared<int>(5);
            status("Unable to start Exam!\nRetry in " + std::to_string(*counter) + " seconds");
            retryTimer_ = s_.loop.every(platform::seconds(1), [this, counter, completion] {
                --*counter;
                if (*counter == 0) {
                    retryTimer_.invalidate();
                    sendStart(completion);
                    return;
                }
                status("Unable to start Exam!\nRetry in " + std::to_string(*counter) + " seconds");
            });
        } else {
            status("Internet connection not available!");
            retryTimer_ = s_.loop.every(platform::seconds(1), [this, completion] {
                if (!s_.reachable())
                    return;
                retryTimer_.invalidate();
                sendStart(completion);
            });
        }
    });
}

void Exam::handleStartAnswer(const Json& answer, const std::function<void(std::optional<AppError>)>& completion)
{
    if (!answer.is_object()) {
        completion(AppError::custom("Unable to start the exam. Response isn't valid format!"));
        return;
    }
    if (s_.session.hasEvent()) {
        auto& event = s_.session.event();
        // The address is taken from the answer only for an event that needs one and has none. "no"
        // in any letter case counts as none and fails the start.
        if (event.withURL && !event.url) {
            std::optional<Url> url;
            if (const auto* v = json::member(answer, "url"); v && v->is_string()) {
                const auto text = v->get<std::string>();
                if (json::lowercased(text) != "no")
                    url = Url::parse(text);
            }
            if (!url) {
                completion(AppError::custom("Unable to start the exam. `url` is empty!"));
                return;
            }
            event.url = url;
        }
    }
    if (const auto* st = json::member(answer, "status"); st && st->is_string() && json::lowercased(st->get<std::string>()) == "failed") {
        const auto* cause = json::member(answer, "cause");
        if (cause && cause->is_string() && cause->get<std::string>() == "wrong_student")
            completion(AppError::custom("Cannot start exam. Wrong student!"));
        else
            completion(AppError::custom("Unable to start the exam. Unknown Error!"));
        return;
    }
    // The value is in minutes and is stored in seconds. The limit keeps minutes × 60 inside int64,
    // so a larger value is refused instead of overflowing.
    const auto minutes = json::plainInt(answer, "remaining_time");
    // A number of minutes whose seconds do not fit is no remaining time either.
    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 60;
    if (!minutes || *minutes > limit || *minutes < -limit) {
        completion(AppError::custom("Unable to start the exam. Remaining time is unknown!"));
        return;
    }
    time = *minutes * 60;
    examDidStart();
    completion(std::nullopt);
}

void Exam::examDidStart()
{
    // Every successful start answer marks the report as wanted, but the countdown and student
    // event begin only on the first.
    report.isNeedToSend = true;
    if (isRunning_)
        return;
    isRunning_ = true;
    examTime = time;
    startCountdown();
    s_.server.startStudentEvent();
}

void Exam::startCountdown()
{
    if (s_.session.eventType == 3)
        return;
    // The old timer is cancelled before the new one, so a restart never leaves two running and
    // always begins a fresh 60-second period.
    std::lock_guard lock(timerMutex_);
    _timer.invalidate();
    _timer = s_.loop.every(platform::seconds(60), [this] { oneMin(); });
    postStatusUpdate();
}

bool Exam::hasCountdown() const
{
    std::lock_guard lock(timerMutex_);
    return _timer.isValid();
}

void Exam::stopTimer()
{
    std::lock_guard lock(timerMutex_);
    _timer.invalidate();
}

void Exam::oneMin()
{
    // An unset time stays unset. From 90 s, the ticks give 30 and then 0, where minuteCheck stops
    // the timer.
    const auto previous = time;
    if (time)
        // A time that is not a whole number of minutes (added seconds) still ends at zero.
        time = std::max<std::int64_t>(0, *time - 60);
    minuteCheck(previous);
}

void Exam::minuteCheck(std::optional<std::int64_t> previous)
{
    // A mark is reached when the time lands on it, or passes it in one step.
    auto reached = [&](std::int64_t mark) {
        if (!time)
            return false;
        if (*time == mark)
            return !(previous && *previous == mark);
        return previous && *previous > mark && *time < mark && *time > mark - 60;
    };
    if (time && *time == 0)
        stopTimer();
    if (reached(120))
        s_.sounds.play("submit");
    if (reached(300)) {
        s_.sounds.play("5min_alert");
        if (s_.session.hasEvent() && s_.session.event().recordingType == Response::Event::RecordingType::last5Minutes &&
            s_.startScreenRecording)
            s_.startScreenRecording();
    }
    postStatusUpdate();
}

void Exam::postStatusUpdate()
{
    std::weak_ptr<bool> alive = alive_;
    // Runs later on the loop: at zero it tells the delegate time has ended, then shows the
    // remaining-time text.
    s_.loop.post([this, alive] {
        if (!alive.lock())
            return;
        if (time && *time == 0)
            if (auto d = delegate.lock())
                d->examTimeDidEnd();
        status(remainingTimeText());
    });
}

std::string Exam::remainingTimeText() const
{
    // Minutes are rounded down: 119 s shows "1 minute", 120 s "2 minutes" and 59 s "0 minutes".
    if (!time || *time < 1)
        return "Time out";
    const bool single = *time >= 60 && *time <= 119;
    return "Remaining time: " + std::to_string(*time / 60) + " minute" + (single ? "" : "s");
}

void Exam::addTime(std::int64_t seconds)
{
    // Time granted before the start or after the end would restart a countdown that has no exam.
    if (!isRunning_)
        return;
    const auto previous = time;
    // examTime keeps the total granted and time what is left; an unset value counts as 0.
    examTime = saturatingSum(examTime.value_or(0), seconds);
    // Time taken away beyond what is left ends the exam rather than leaving it below zero.
    time = std::max<std::int64_t>(0, saturatingSum(time.value_or(0), seconds));
    // The restart begins a full minute from now, and minuteCheck plays any alert that the change
    // reached.
    startCountdown();
    minuteCheck(previous);
}

// Returns to the state before start. Timers and waiting retries are dropped, and the file list is
// cleared so the next sendExamFiles rebuilds it. generation_ moves on, so answers to requests
// already out are ignored.
void Exam::reset()
{
    isRunning_ = false;
    isEnd_ = false;
    examTime.reset();
    time.reset();
    stopTimer();
    retryTimer_.invalidate();
    sendCheck_.invalidate();
    reportRetry_.invalidate();
    retries_.clear();
    fileInChain_ = false;
    filesRetrying_ = 0;
    examFiles.reset();
    ++generation_;
    report.isExamFilesSent = false;
    report.keptFiles.clear();
    report.isNeedToSend = false;
    report.excel.clear();
}

void Exam::sendExcelReport()
{
    // Without CSV data the report counts as sent, and the file chain starts at once without
    // waiting for the report's answer.
    if (auto data = report.csvData())
        uploadReport(std::move(*data), 1);
    else
        report.isExcelReportSent = true;
    sendExamFiles();
}

void Exam::uploadReport(std::string data, int attempt)
{
    std::weak_ptr<bool> alive = alive_;
    const auto generation = generation_;
    // The data is copied into each callback so a retry can resend it. Each retry replaces
    // reportRetry_, and a higher attempt lengthens the delay.
    s_.server.uploadSingle(data, "report.csv", [this, alive, generation, data, attempt](bool accepted) {
        if (!alive.lock() || generation != generation_)
            return;
        report.isExcelReportSent = accepted;
        // A refused report would otherwise keep the student from ever closing the client.
        if (!accepted)
            reportRetry_ = s_.loop.after(retryDelay(attempt), [this, data, attempt] { uploadReport(data, attempt + 1); });
    });
}

void Exam::retryLater(platform::MainLoop::Duration delay, std::function<void()> task)
{
    // Each delayed task gets its own id, so file and recording retries can wait side by side and
    // each removes only its own entry.
    const auto id = nextRetry_++;
    retries_[id] = s_.loop.after(delay, [this, id, task = std::move(task)] {
        auto keep = std::move(task); // the timer's entry goes before the task runs
        retries_.erase(id);
        keep();
    });
}

void Exam::sendExamFiles()
{
    // The list is built once: file addresses become paths, and other addresses keep their full
    // text as a path.
    if (!examFiles) {
        examFiles.emplace();
        for (const auto& url : s_.session.userFiles)
            examFiles->push_back(url.isFile() ? url.filePath() : std::filesystem::path(url.absoluteString()));
    }
    if (examFiles->empty()) {
        fileInChain_ = false;
        updateFilesSent();
        return;
    }
    auto file = examFiles->front();
    examFiles->pop_front();
    fileInChain_ = true;
    uploadFile(std::move(file), 1, s_.loop.clock().now(), true);
}

void Exam::updateFilesSent()
{
    // Files count as sent only when the list exists and is empty, no first try is outstanding and
    // no retry waits.
    report.isExamFilesSent = examFiles && examFiles->empty() && !fileInChain_ && filesRetrying_ == 0;
}

void Exam::uploadFile(std::filesystem::path file, int attempt, platform::Clock::SteadyTime firstTry, bool inChain)
{
    std::weak_ptr<bool> alive = alive_;
    const auto generation = generation_;
    s_.server.uploadExamFile(file, file.filename().string(), [this, alive, generation, file, attempt, firstTry, inChain](bool accepted) {
        if (!alive.lock() || generation != generation_)
            return;
        // A retry was counted in filesRetrying_ when it was scheduled, so its answer takes it off;
        // only first tries move the chain on.
        if (!inChain)
            --filesRetrying_;
        if (accepted) {
            encryptExamFile(file);
        } else if (s_.loop.clock().now() - firstTry + retryDelay(attempt) > platform::seconds(fileRetrySeconds)) {
            keepRefusedFile(file);
        } else {
            // The plain file stays until the server has it: encrypting a refused upload would
            // leave the only copy unreadable to everyone but the server that refused it. The
            // files after it do not wait for it.
            ++filesRetrying_;
            retryLater(retryDelay(attempt), [this, file, attempt, firstTry] { uploadFile(file, attempt + 1, firstTry, false); });
        }
        if (inChain)
            sendExamFiles();
        else
            updateFilesSent();
    });
}

// Once the server has the file, an encrypted copy keyed by the event code is made and the plain
// file is deleted.
void Exam::encryptExamFile(const std::filesystem::path& file)
{
    const std::string code = s_.session.hasEvent() ? s_.session.event().eventCode : std::string();
    const auto encrypted = Cryptography::encryptFile(file, code, s_.logger);
    s_.logger.log("File encrypted at: " + encrypted.string());
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::filesystem::remove(file, ec);
        if (ec)
            s_.logger.log("Unable to delete: " + ec.message());
    }
}

void Exam::keepRefusedFile(const std::filesystem::path& file)
{
    // Nothing is lost: the encrypted copy (the plain file when encryption failed) moves where
    // the student and the instructor can find it after the temporary folders are cleared.
    const std::string code = s_.session.hasEvent() ? s_.session.event().eventCode : std::string();
    const std::string name = s_.session.hasEvent() ? s_.session.event().eventName : std::string();
    const auto encrypted = Cryptography::encryptFile(file, code, s_.logger);
    const auto folder = s_.constants.homeEventFolder(name);
    auto kept = folder / encrypted.filename();
    std::error_code ec;
    // A name already taken gets a numbered name instead of being overwritten.
    if (std::filesystem::exists(kept, ec))
        kept = Utility::numberedFileAddress(encrypted.filename().string(), folder);
    // A rename cannot cross file systems, so a copy followed by removal is tried next. If both
    // fail, the file stays where encryption left it, and that place is recorded.
    std::filesystem::rename(encrypted, kept, ec);
    if (ec) {
        std::filesystem::copy_file(encrypted, kept, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec)
            std::filesystem::remove(encrypted, ec);
    }
    if (ec) {
        s_.logger.log("Unable to keep " + encrypted.string() + ": " + ec.message());
        kept = encrypted;
    }
    s_.logger.log("File not accepted by the server, kept at: " + kept.string());
    report.keptFiles.push_back(kept);
}

void Exam::sendRecording(const std::filesystem::path& video, const std::string& fileName)
{
    uploadRecording(video, fileName, 1);
}

void Exam::uploadRecording(std::filesystem::path video, std::string fileName, int attempt)
{
    std::weak_ptr<bool> alive = alive_;
    const auto generation = generation_;
    // Recordings are retried with growing delays and no limit; an accepted video is deleted.
    s_.server.uploadSingle(video, fileName, [this, alive, generation, video, fileName, attempt](bool accepted) {
        if (!alive.lock() || generation != generation_)
            return;
        if (accepted) {
            std::error_code ignored;
            std::filesystem::remove(video, ignored);
            return;
        }
        // The video stays in "recordings", which keeps the close screen waiting: it has to go again.
        retryLater(retryDelay(attempt), [this, video, fileName, attempt] { uploadRecording(video, fileName, attempt + 1); });
    });
}

std::filesystem::path Exam::recordingsFolder() const
{
    const std::string name = s_.session.hasEvent() ? s_.session.event().eventName : std::string();
    return s_.constants.workingFolder(name, GlobalConstants::Working::recordings);
}

bool Exam::withURL() const
{
    // An address the event came with is shown even without the flag; only without one does our
    // exam page run and the close screen wait for its answers.
    return s_.session.hasEvent() && (s_.session.event().withURL || s_.session.event().url);
}

bool Exam::isAllSent() const
{
    // A video handed to the evidence spool has left "recordings" but not yet the machine.
    return report.isAllSent(recordingsFolder(), withURL()) && !(s_.videosWaiting && s_.videosWaiting());
}

void Exam::endExam(const std::optional<std::string>& message, const std::shared_ptr<ExamEnding>& ending)
{
    // The time running out, the student's confirmation and a removal can all arrive; a second
    // end would send a second report and a second chain of files.
    if (isEnd_)
        return;
    // The callbacks hold the ending weakly, so they do nothing once it is gone.
    std::weak_ptr<ExamEnding> weak = ending;
    if (s_.session.hasEvent() && s_.session.event().mobile)
        ending->publishCompanionEnd();
    ending->markCancellable();
    ending->disconnectBroker();
    ending->closeBrowserAndSideWindows();
    isRunning_ = false;
    isEnd_ = true;
    stopTimer();
    if (message)
        ending->showRemoval(*message);
    else
        ending->showCloseScreen();
    ending->stopMonitors();
    std::weak_ptr<bool> alive = alive_;
    // Sending begins only once recordings are composed. With nothing to send, the ending finishes
    // at once. Otherwise the report and files go out, and a check runs every second printing the
    // four flags. When isAllSent holds, the check stops itself and tells the ending.
    ending->composeRecordings([this, alive, weak] {
        if (!alive.lock())
            return;
        if (!report.isNeedToSend) {
            s_.loop.post([weak] {
                if (auto e = weak.lock())
                    e->sendingDidFinish();
            });
            return;
        }
        s_.loop.post([weak] {
            if (auto e = weak.lock())
                e->setCloseButtonTitle("Close Browser");
        });
        sendExcelReport();
        s_.loop.post([this, alive, weak] {
            if (!alive.lock())
                return;
            sendCheck_ = s_.loop.every(platform::seconds(1), [this, weak] {
                s_.print(std::string("End Exams Bools ") + boolText(report.isExcelReportSent) + " " +
                         boolText(!report.hasVideosLeft(recordingsFolder())) + " " + boolText(report.isExamFilesSent) + " " +
                         boolText(report.isExamAnswersSent));
                if (!isAllSent())
                    return;
                sendCheck_.invalidate();
                if (auto e = weak.lock())
                    e->sendingDidFinish();
            });
        });
    });
}

} // namespace veyla
