#pragma once

#ifndef Q_MOC_RUN
#include "exammode/CaptureRecorder.h"
#include "exammode/ExamMode.h"
#include "exammode/ExamModeServer.h"
#include "exammode/FfmpegCapture.h"
#include "exammode/SharedSources.h"
#include "media/ChildProcessRunner.h"
#include "platform/DevicePresence.h"
#endif

#include "exammode/AnswerPreview.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {
class Exam;
class GlobalConstants;
class Logger;
class Network;
class Response;
}

namespace veyla::desktop {

class BrowserService;

// The in-app exam of an event without an exam address: the exam mode over the client's
// server, its page in the browser's exam tab, the answer recorders over the monitors' camera
// and microphone, and the report's answers-sent flag the close screen waits for. Made by the
// composition root when the exam window opens; lives until the client goes.
class InAppExam {
public:
    struct Parts {
        platform::MainLoop& loop;
        Network& network;
        Response& session;
        Exam& exam;
        GlobalConstants& constants;
        Logger& logger;
        BrowserService& browser;
        SharedCamera& camera;
        SharedMicrophone& microphone;
        platform::DevicePresence& devices;
        // The exam window's "Do you want to end your exam?".
        std::function<void()> confirmEnd;
    };

    // Whether the browser shows our exam page for the session's event (no exam address and
    // not a quiz link).
    static bool runsFor(const Response& session);

    explicit InAppExam(Parts parts);
    ~InAppExam();
    InAppExam(const InAppExam&) = delete;
    InAppExam& operator=(const InAppExam&) = delete;

    // The countdown's text, for the page (kept for a page that loads later).
    void setRemainingTime(const std::string& text);
    // The exam has ended: a running recording is handed in and the answers go now, not at the
    // next round.
    void examEnded();
    // A recording cut short by the end is given up after this long (its conversion failed).
    static constexpr double recordingGraceSeconds = 30;

    ExamMode& mode() { return *mode_; }
    AnswerPreview& preview() { return preview_; }

private:
    void log(const std::string& line) const;
    void recordingStored();

    Parts parts_;
    ChildProcessRunner runner_;
    NetworkExamModeServer server_;
    AnswerPreview preview_;
    FfmpegCapture capture_;
    std::unique_ptr<AudioRecorder> audio_;
    std::unique_ptr<VideoRecorder> video_;
    std::unique_ptr<ExamMode> mode_;
    std::optional<std::string> remainingTime_;
    // Recordings the end of the exam cut short, still being converted: the exam mode is not
    // finished until they are handed in, or until a conversion that failed is given up.
    int recordingsHandedIn_ = 0;
    platform::TimerHandle giveUp_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla::desktop
