#include "monitor/Cheating.h"

#include "exam/Exam.h"
#include "exam/ExamServer.h"
#include "media/FFMPEG.h"
#include "model/Response.h"
#include "platform/MainLoop.h"
#include "storage/Logger.h"

#include <stdexcept>

namespace veyla {

namespace fs = std::filesystem;

Monitor::Cheating::Cheating(Context& context, ExamReport::CheatingType type) : type(type), context_(context) {}

std::optional<fs::path> Monitor::Cheating::cheatingFolder()
{
    switch (type) {
    case ExamReport::CheatingType::program: return monitorFolder(context_, "system", currentCheatingAttempt, false);
    case ExamReport::CheatingType::audio: return monitorFolder(context_, "mic", currentCheatingAttempt, false);
    case ExamReport::CheatingType::visual: return monitorFolder(context_, "face", currentCheatingAttempt, false);
    default: throw std::logic_error("Internet check not going here...");
    }
}

std::optional<fs::path> Monitor::Cheating::currentImagePath()
{
    auto folder = cheatingFolder();
    if (!folder)
        return std::nullopt;
    return *folder / ("img" + std::to_string(currentCheatingImageCount) + ".jpg");
}

bool Monitor::Cheating::startCheating()
{
    if (isCheatRecordStarted) {
        ++currentCheatingImageCount;
        return false;
    }
    const auto now = context_.loop.clock().wallNow();
    cheatingStartedAt = now;
    splitStartedAt = now;
    ++currentCheatingAttempt;
    isCheatRecordStarted = true;
    currentCheatingImageCount = FFMPEG::firstFrameNumber;
    return true;
}

bool Monitor::Cheating::endSplit()
{
    if (!isCheatRecordStarted)
        return false;
    if (type != ExamReport::CheatingType::audio) {
        auto folder = cheatingFolder();
        std::error_code ec;
        if (folder && fs::exists(*folder, ec) && context_.media) {
            // The split's frames move to a folder named after the video, so the composed file
            // lands in "recordings" under the name the server expects and the episode folder is
            // free for the next split.
            const std::int64_t code = context_.session.hasEvent() ? context_.session.event().studentCode : 0;
            const std::string name = ExamReport::fileNamePrefix(type, code) + std::to_string(currentCheatingFileName);
            const fs::path frames = folder->parent_path() / name;
            fs::remove_all(frames, ec);
            fs::rename(*folder, frames, ec);
            if (ec) {
                context_.logger.log("Unable to move split frames: " + ec.message());
            } else {
                Context* context = &context_;
                // The media tool ends every composition one way or the other within its time
                // limits, so the count always comes down again.
                // Kept durably first: a crash while ffmpeg works must not lose the split.
                context_.server.keepFrames(frames, frames.parent_path() / (name + ".mp4"), name + ".mp4");
                ++context_.exam.report.videosInProgress;
                auto finished = [context] { --context->exam.report.videosInProgress; };
                context_.media(frames)->videoFromFrames(
                    [context, name, finished](std::optional<fs::path> video) {
                        finished();
                        if (video)
                            uploadRecording(*context, *video, name + ".mp4");
                    },
                    [frames, finished] {
                        finished();
                        std::error_code ignored;
                        fs::remove_all(frames, ignored);
                    });
            }
        }
    }
    // The episode goes on through startCheating(), which counts before each picture, so the
    // split's first picture is the media tool's first frame number.
    currentCheatingImageCount = FFMPEG::firstFrameNumber - 1;
    splitStartedAt = context_.loop.clock().wallNow();
    ++currentCheatingFileName;
    return true;
}

bool Monitor::Cheating::endCheating(const std::optional<std::string>& description)
{
    const bool wasOpen = endSplit();
    if (wasOpen) {
        isCheatRecordStarted = false;
        const auto now = context_.loop.clock().wallNow();
        context_.exam.report.excel.push_back(
            ExamReport::Excel::make(type, currentCheatingAttempt, cheatingStartedAt.value_or(now), now, now, description));
    }
    return wasOpen;
}

} // namespace veyla
