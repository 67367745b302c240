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

namespace veyla {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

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
    const auto generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    s_.server.startExam([this, alive, generation, completion](const std::optional<Json>& answer) {
        if (!alive.lock() || generation != generation_)
            return;
        if (answer) {
            handleStartAnswer(*answer, *completion);
            return;
        }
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
    const auto minutes = json::plainInt(answer, "remaining_time");
    if (!minutes) {
        completion(AppError::custom("Unable to start the exam. Remaining time is unknown!"));
        return;
    }
    time = *minutes * 60;
    examDidStart();
    completion(std::nullopt);
}

void Exam::examDidStart()
{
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
    if (!time || *time < 1)
        return "Time out";
    const bool single = *time >= 60 && *time <= 119;
    return "Remaining time: " + std::to_string(*time / 60) + " minute" + (single ? "" : "s");
}

void Exam::addTime(std::int64_t seconds)
{
    const auto previous = time;
    examTime = examTime.value_or(0) + seconds;
    // Time taken away beyond what is left ends the exam rather than leaving it below zero.
    time = std::max<std::int64_t>(0, time.value_or(0) + seconds);
    startCountdown();
    minuteCheck(previous);
}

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
    fileRetry_.invalidate();
    ++generation_;
    report.isExamFilesSent = false;
    report.isNeedToSend = false;
    report.excel.clear();
}

void Exam::sendExcelReport()
{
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
    s_.server.uploadSingle(data, "report.csv", [this, alive, generation, data, attempt](bool accepted) {
        if (!alive.lock() || generation != generation_)
            return;
        report.isExcelReportSent = accepted;
        // A refused report would otherwise keep the student from ever closing the client.
        if (!accepted)
            reportRetry_ = s_.loop.after(retryDelay(attempt), [this, data, attempt] { uploadReport(data, attempt + 1); });
    });
}

void Exam::sendExamFiles()
{
    if (!examFiles) {
        examFiles.emplace();
        for (const auto& url : s_.session.userFiles)
            examFiles->push_back(url.isFile() ? url.filePath() : std::filesystem::path(url.absoluteString()));
    }
    if (examFiles->empty()) {
        report.isExamFilesSent = true;
        return;
    }
    auto file = examFiles->front();
    examFiles->pop_front();
    uploadFile(std::move(file), 1);
}

void Exam::uploadFile(std::filesystem::path file, int attempt)
{
    std::weak_ptr<bool> alive = alive_;
    const auto generation = generation_;
    s_.server.uploadSingle(file, file.filename().string(), [this, alive, generation, file, attempt](bool accepted) {
        if (!alive.lock() || generation != generation_)
            return;
        if (!accepted) {
            // The plain file stays until the server has it: encrypting a refused upload would
            // leave the only copy unreadable to everyone but the server that refused it.
            fileRetry_ = s_.loop.after(retryDelay(attempt), [this, file, attempt] { uploadFile(file, attempt + 1); });
            return;
        }
        const std::string code = s_.session.hasEvent() ? s_.session.event().eventCode : std::string();
        const auto encrypted = Cryptography::encryptFile(file, code, s_.logger);
        s_.logger.log("File encrypted at: " + encrypted.string());
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            std::filesystem::remove(file, ec);
            if (ec)
                s_.logger.log("Unable to delete: " + ec.message());
        }
        sendExamFiles();
    });
}

std::filesystem::path Exam::recordingsFolder() const
{
    const std::string name = s_.session.hasEvent() ? s_.session.event().eventName : std::string();
    return s_.constants.workingFolder(name, GlobalConstants::Working::recordings);
}

bool Exam::withURL() const
{
    return s_.session.hasEvent() && s_.session.event().withURL;
}

bool Exam::isAllSent() const
{
    return report.isAllSent(recordingsFolder(), withURL());
}

void Exam::endExam(const std::optional<std::string>& message, const std::shared_ptr<ExamEnding>& ending)
{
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
