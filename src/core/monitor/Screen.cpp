#include "monitor/Screen.h"

#include "exam/Exam.h"
#include "exam/ExamServer.h"
#include "media/FFMPEG.h"
#include "media/StreamJpeg.h"
#include "model/Response.h"
#include "monitor/Pictures.h"
#include "storage/TextFont.h"
#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

namespace veyla {

namespace fs = std::filesystem;

Monitor::Screen::Screen(Context& context, ScreenService& service, EvidenceServer& evidence, MonitorWindow& window, CameraInset camera)
    : context_(context), service_(service), evidence_(evidence), window_(window), camera_(std::move(camera))
{
}

Monitor::Screen::~Screen()
{
    *alive_ = false;
}

std::optional<std::string> Monitor::Screen::capturePicture(const fs::path& to, bool withCamera, bool forStream)
{
    // Only the recording's failures reach the student; stream and program pictures are logged.
    auto fail = [&](const std::string& text) -> std::optional<std::string> {
        if (withCamera) {
            MonitorWindow* window = &window_;
            std::weak_ptr<bool> alive = alive_;
            context_.loop.post([window, alive, text] {
                if (!alive.expired())
                    window->showError(text);
            });
        } else {
            context_.logger.log(text);
        }
        return text;
    };
    const std::string stamp = DateFormatter("dd/MM/yyyy HH:mm:ss").string(context_.loop.clock().wallNow());
    // A picture of its own, already at its size: drawn on below.
    const auto captured = service_.capture(pictureWidth);
    if (!captured)
        return fail("Unable to catpure screen Image");
    Image picture = *captured;
    lastImageSize = cv::Size(pictureWidth, picture.rows);
    if (picture.empty()) {
        if (withCamera)
            return fail("Unable to scale the screen picture");
        picture = Utility::placeholderImage(pictureWidth, 2);
    }
    if (withCamera) {
        if (auto inset = camera_ ? camera_(200) : std::nullopt; inset && !inset->empty()) {
            // Bottom right corner, clipped to the picture.
            const int x = std::max(0, picture.cols - 200);
            const int w = std::min(inset->cols, picture.cols - x);
            const int h = std::min(inset->rows, picture.rows);
            (*inset)(cv::Rect(0, 0, w, h)).copyTo(picture(cv::Rect(x, picture.rows - h, w, h)));
        }
        TextFont::draw(picture, stamp, std::max(0, picture.cols - 200), picture.rows - 12, 20);
    }
    if (forStream) {
        if (auto error = media::writeStreamJpeg(picture, to))
            return fail("Failed to save image: " + *error);
    } else if (!Utility::saveJpeg(picture, to, context_.logger)) {
        return fail("Unable to overlap screen and camera images!");
    }
    return std::nullopt;
}

void Monitor::Screen::startRecording()
{
    currentImageIndex = 24;
    seconds = 0;
    timer = context_.loop.every(platform::seconds(4), [this] { recordingTick(); });
}

void Monitor::Screen::recordingTick()
{
    const int s = seconds;
    seconds += 4;
    if (s == 176) {
        compose(currentSession, {});
        currentImageIndex = 24;
        seconds = 0;
        ++currentSession;
        return;
    }
    ++currentImageIndex;
    const auto folder = monitorFolder(context_, "screen", currentSession, false);
    if (!folder) {
        MonitorWindow* window = &window_;
        context_.loop.post([window, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired())
                window->showError("Unable to save captured image!");
        });
        return;
    }
    capturePicture(*folder / ("img" + std::to_string(currentImageIndex) + ".jpg"), true);
}

void Monitor::Screen::compose(int split, std::function<void()> completion)
{
    const std::string event = context_.session.hasEvent() ? context_.session.event().eventName : std::string();
    const fs::path folder = context_.constants.workingFolder(event, GlobalConstants::Working::recordings) / ("screen" + std::to_string(split));
    composeFolder(context_, folder, "Record_screen_" + std::to_string(split), std::move(completion));
}

void Monitor::Screen::composeFolder(Context& context, const fs::path& folder, const std::string& name, std::function<void()> completion)
{
    auto done = [completion] {
        if (completion)
            completion();
    };
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || !context.media) {
        done();
        return;
    }
    // The pictures move to a folder named after the video, so the video lands beside it
    // under the name the server expects and the split's folder is free again.
    const fs::path frames = folder.parent_path() / name;
    fs::remove_all(frames, ec);
    fs::rename(folder, frames, ec);
    if (ec) {
        context.logger.log("Unable to move split frames: " + ec.message());
        done();
        return;
    }
    Context* ctx = &context;
    // Kept durably first: a crash while ffmpeg works must not lose the split.
    context.server.keepFrames(frames, frames.parent_path() / (name + ".mp4"), name + ".mp4");
    ++context.exam.report.videosInProgress;
    context.media(frames)->videoFromFrames(
        [ctx, name, done](std::optional<fs::path> video) {
            --ctx->exam.report.videosInProgress;
            if (video)
                uploadRecording(*ctx, *video, name + ".mp4");
            done();
        },
        [ctx, frames, done] {
            --ctx->exam.report.videosInProgress;
            std::error_code ignored;
            fs::remove_all(frames, ignored);
            done();
        });
}

void Monitor::Screen::stopAndCompose(std::function<void()> completion)
{
    streamingTimer.invalidate();
    timer.invalidate();
    // A later recording in this process starts a split of its own instead of writing over
    // a video that may still wait for its upload.
    const int split = currentSession;
    if (seconds > 0)
        ++currentSession;
    seconds = 0;
    compose(split, std::move(completion));
}

void Monitor::Screen::startStreaming()
{
    if (streamingTimer.isValid())
        return;
    streamingTimer = context_.loop.every(platform::seconds(1), [this] { streamTick(); });
}

void Monitor::Screen::streamTick()
{
    const auto url = monitorFolder(context_, "screen", 0, true);
    if (!url) {
        context_.logger.log("Cannot create stream url!");
        return;
    }
    if (capturePicture(*url, false, true))
        return;
    Logger* logger = &context_.logger;
    evidence_.sendStreamPicture(EvidenceServer::Stream::screen, *url, [logger](const std::string& line) { logger->log(line); });
}

} // namespace veyla
