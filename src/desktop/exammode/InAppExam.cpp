/*
 * Runs an exam inside the in-app browser. The constructor builds the ffmpeg capture that feeds the
 * preview, the audio and video recorders, and an ExamMode whose services reach the browser page,
 * the exam and the server; it then registers the page channels and starts the exam each time the
 * exam page loads. When the exam ends, examEnded stops running recordings and counts them in
 * recordingsHandedIn_; ExamMode's finished check waits for that count to reach zero, each stored
 * recording lowers it, and a grace timer gives up on the rest. Callbacks that may outlive the
 * object check the weak alive_ flag first.
 */
#include "exammode/InAppExam.h"

#include "browser/BrowserService.h"
#include "exam/Exam.h"
#include "exammode/ExamPageBridge.h"
#include "kit/AlertSheet.h"
#include "media/FFMPEG.h"
#include "model/Response.h"
#include "network/Network.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

namespace veyla::desktop {

bool InAppExam::runsFor(const Response& session)
{
    // Runs only for a session with an event that has no URL and whose event type is not 3.
    return session.hasEvent() && !session.event().url && session.eventType != 3;
}

InAppExam::InAppExam(Parts parts)
    : parts_(std::move(parts)), runner_(parts_.loop), server_(parts_.network, parts_.network.queues().keeper()),
      preview_([this] { return !video_ || video_->windowCanClose(); }),
      capture_(FfmpegCapture::Options{parts_.loop, FFMPEG::findExecutable().value_or("ffmpeg"), parts_.microphone, &parts_.camera, 640,
                                      480, 15, preview_.frameSink()})
{
    Response& session = parts_.session;
    const GlobalConstants& constants = parts_.constants;
    CaptureRecorder::Context context{parts_.loop,
                                     [&session, &constants] {
                                         // The folder is worked out on each call; without an event
                                         // the name is empty.
                                         return constants.answerRecordingsFolder(session.hasEvent() ? session.event().eventName
                                                                                                    : std::string());
                                     },
                                     parts_.devices,
                                     capture_,
                                     FFMPEG::Context{parts_.loop, runner_, FFMPEG::findExecutable(), [this](const std::string& l) { log(l); }},
                                     [this](const std::string& l) { log(l); }};
    audio_ = std::make_unique<AudioRecorder>(context);
    video_ = std::make_unique<VideoRecorder>(context, preview_.recorderWindow());

    BrowserService& browser = parts_.browser;
    Exam& exam = parts_.exam;
    std::weak_ptr<bool> alive = alive_;
    mode_ = std::make_unique<ExamMode>(ExamMode::Services{
        parts_.loop, server_, session, *audio_, *video_,
        [&browser](const std::string& script) { browser.runPageScript(QString::fromStdString(script)); },
        // Not finished while a recording the end cut short is still on its way.
        [this, &exam] { return exam.isEnd() && recordingsHandedIn_ == 0; },
        [&exam] { exam.report.isExamAnswersSent = true; },
        [this] {
            if (parts_.confirmEnd)
                parts_.confirmEnd();
        },
        [&browser](std::function<void(std::optional<std::filesystem::path>)> done) {
            ExamPageBridge::chooseFile(browser.mainBrowserWindow(), std::move(done));
        },
        [&browser](const std::string& error) {
            AlertSheet::alert(browser.mainBrowserWindow(), QString::fromStdString(error), {}, QStringLiteral("Veyla"));
        },
        [this](const std::string& line) { log(line); }});

    // A recording handed in at the end lets the exam mode finish once it is stored.
    for (AnswerRecorder* recorder : {static_cast<AnswerRecorder*>(audio_.get()), static_cast<AnswerRecorder*>(video_.get())}) {
        // The recorder's existing onStored is kept and called first, so this one only adds to it.
        auto stored = recorder->onStored;
        recorder->onStored = [this, alive, stored](const std::string& question, const std::filesystem::path& file) {
            if (stored)
                stored(question, file);
            // Counts a store only while a hand-in is pending and the object still lives.
            if (alive.lock() && recordingsHandedIn_ > 0)
                recordingStored();
        };
    }

    ExamPageBridge::connect(*mode_, {[&browser](const QString& name, std::function<void(const QJsonValue&)> handler) {
                                         browser.addPageHandler(name, std::move(handler));
                                     },
                                     [&browser](const QString& script) { browser.runPageScript(script); }});
    // Replays the last remaining time on every page load, so a value set before the page loaded is
    // not lost.
    browser.onExamModePageLoaded = [this, alive] {
        if (!alive.lock())
            return;
        if (remainingTime_)
            mode_->setRemainingTime(*remainingTime_);
        mode_->startExamInPage();
    };
}

InAppExam::~InAppExam()
{
    *alive_ = false;
    // These callbacks capture this and mode_, so they are removed before the object goes.
    parts_.browser.onExamModePageLoaded = nullptr;
    for (const auto& channel : ExamMode::channels())
        parts_.browser.addPageHandler(QString::fromStdString(channel), nullptr);
    // ExamMode, which holds references to the recorders and the server, is destroyed before them.
    mode_.reset();
}

void InAppExam::log(const std::string& line) const
{
    parts_.logger.log(line);
}

void InAppExam::setRemainingTime(const std::string& text)
{
    // The page shows its own "Remaining time: " before the value.
    constexpr std::string_view label = "Remaining time: ";
    // "Remaining time: 12:30" keeps "12:30"; a text without the prefix is kept whole.
    remainingTime_ = text.rfind(label, 0) == 0 ? text.substr(label.size()) : text;
    mode_->setRemainingTime(*remainingTime_);
}

void InAppExam::examEnded()
{
    // Only a recording that has a question and that stop accepts is counted as handed in.
    for (CaptureRecorder* recorder : {static_cast<CaptureRecorder*>(audio_.get()), static_cast<CaptureRecorder*>(video_.get())})
        if (recorder->isRecording() && recorder->questionId() && recorder->stop(*recorder->questionId()))
            ++recordingsHandedIn_;
    if (recordingsHandedIn_ > 0) {
        std::weak_ptr<bool> alive = alive_;
        // If recordings are still outstanding after the grace period, it logs, zeroes the count
        // and flushes so the exam can finish anyway.
        giveUp_ = parts_.loop.after(platform::seconds(recordingGraceSeconds), [this, alive] {
            if (!alive.lock() || recordingsHandedIn_ == 0)
                return;
            log("An answer recording cut short by the end of the exam was not stored");
            recordingsHandedIn_ = 0;
            mode_->flush();
        });
    }
    // With nothing handed in, this flush can finish the exam at once; otherwise the finished check
    // stays false until the count reaches zero.
    mode_->flush();
}

void InAppExam::recordingStored()
{
    // With two handed in, the first store leaves 1 and the flush cannot finish; the second reaches
    // 0, cancels the grace timer and finishes.
    if (--recordingsHandedIn_ == 0)
        giveUp_.invalidate();
    mode_->flush();
}

} // namespace veyla::desktop
