#include "monitor/Monitor.h"

#include "exam/Exam.h"
#include "model/Response.h"
#include "monitor/Capture.h"
#include "monitor/MonitorStream.h"
#include "platform/MainLoop.h"
#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include <opencv2/core/utility.hpp>

namespace veyla {

namespace fs = std::filesystem;

std::optional<fs::path> Monitor::monitorFolder(const Context& context, const std::string& kind, int number, bool streaming)
{
    const std::string eventName = context.session.hasEvent() ? context.session.event().eventName : std::string();
    const fs::path event = context.constants.eventFolder(eventName);
    const std::string leaf = kind == "camera" ? kind : kind + std::to_string(number);
    const fs::path folder = event / (streaming ? "streamings" : "recordings") / leaf;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        return std::nullopt;
    if (!streaming)
        return folder;
    return folder / (DateFormatter("yyyy-MM-dd_H_m_s").string(context.loop.clock().wallNow()) + ".jpg");
}

void Monitor::uploadRecording(Context& context, const fs::path& url, const std::string& fileName)
{
    context.exam.sendRecording(url, fileName);
}

void Monitor::start(Context& context, Roster& roster)
{
    if (!context.session.hasEvent()) {
        // A session reset can race the exam window's start; there is nothing to watch for.
        context.logger.log("Monitors not started: no event");
        return;
    }
    // The monitors' picture work is small and comes once a second: OpenCV's worker pool would
    // spread each call over every core and keep its threads spinning between calls, which costs
    // the student's machine more time than it saves.
    cv::setNumThreads(1);
    const auto& event = context.session.event();
    if (event.proctorMethod != 0 && !roster.isProgramScanning())
        roster.startProgramScanning();
    if (event.canUseMicrophone && !roster.microphone().isSessionRunning()) {
        roster.microphone().isOn = true;
        roster.microphone().startExistingSession();
    }
    const bool recordFace = event.canRecordFace;
    Capture& camera = roster.camera();
    camera.startSession({}, [&camera, recordFace](std::optional<AppError> error) {
        if (!error && recordFace)
            camera.startMonitoring();
    });
    if (event.recordingType == Response::Event::RecordingType::full)
        roster.startScreenRecording();
}

void Monitor::stop(Roster& roster)
{
    roster.stopProgramScanning();
    roster.camera().stop();
    roster.microphone().stop();
    roster.stopCompanionStreaming();
    roster.monitorStream().stop();
}

} // namespace veyla
