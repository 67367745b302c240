#include "exammode/CaptureRecorder.h"

#include "model/AppError.h"
#include "storage/SafePathComponent.h"

#include <cstdio>

namespace veyla {

namespace fs = std::filesystem;

std::string CaptureRecorder::answerFileStem(const std::string& questionId)
{
    // Room for "BASE.m4a" and the hash within a file name's 255 bytes.
    constexpr std::size_t longest = 200;
    std::string stem = safePathComponent(questionId.substr(0, longest));
    if (!stem.empty() && stem[0] == '.')
        stem[0] = '_'; // no hidden files
    if (stem == questionId)
        return stem;
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : questionId) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return stem + "-" + std::string(text, 8);
}

CaptureRecorder::CaptureRecorder(Kind kind, Context context) : kind_(kind), context_(std::move(context)) {}

CaptureRecorder::~CaptureRecorder()
{
    *alive_ = false;
    // Running captures end with the recorder; their files are not handed in.
    capture_.reset();
    finishing_.clear();
}

void CaptureRecorder::start(const std::string& questionId)
{
    const bool video = kind_ == Kind::video;
    // One recording at a time: another question's recording is finished and handed in first
    // (before the window is shown, since finishing a video closes it).
    if (recording_ && questionId_)
        stop(*questionId_);
    if (video && !showWindow())
        throw AppError::custom("Unable to setup Window!");

    const fs::path file = context_.recordingsFolder() / (answerFileStem(questionId) + (video ? "BASE.mp4" : "BASE.m4a"));
    auto fail = [&](const char* text) {
        if (video)
            closeWindow();
        throw AppError::custom(text);
    };
    if (!video && !context_.devices.hasMicrophone())
        fail("Microphone is not found!");
    if (video && !context_.devices.hasCamera())
        fail("Video device not found!");
    if (video && !context_.devices.hasMicrophone())
        fail("Audio device not found!");

    std::error_code ec;
    fs::remove(file, ec);
    const std::uint64_t run = ++run_;
    std::weak_ptr<bool> alive = alive_;
    try {
        capture_ = context_.capture.start({video, file}, [this, alive, run, questionId, file](bool ok, const std::string& error) {
            if (alive.lock())
                ended(run, questionId, file, ok, error);
        });
    } catch (const AppError&) {
        if (video)
            closeWindow();
        throw;
    }
    questionId_ = questionId;
    url_ = file;
    recording_ = true;
}

bool CaptureRecorder::stop(const std::string& questionId)
{
    if (!recording_ || !questionId_ || *questionId_ != questionId || !capture_)
        return false;
    recording_ = false;
    MediaCapture& capture = *capture_;
    finishing_[run_] = std::move(capture_);
    capture.finish();
    if (kind_ == Kind::video)
        closeWindow();
    return true;
}

void CaptureRecorder::ended(std::uint64_t run, const std::string& questionId, const fs::path& file, bool ok,
                            const std::string& error)
{
    auto finishing = finishing_.find(run);
    const bool asked = finishing != finishing_.end();
    std::shared_ptr<MediaCapture> capture;
    if (asked) {
        capture = std::move(finishing->second);
        finishing_.erase(finishing);
    } else if (run == run_ && capture_) {
        // The capture ended by itself (device gone, ffmpeg failed): nothing to hand in.
        capture = std::move(capture_);
        recording_ = false;
        if (kind_ == Kind::video)
            closeWindow();
    }
    // The capture is done with; it goes once this callback has returned.
    context_.loop.post([capture] {});
    if (!ok || !asked) {
        log("Answer recording of " + questionId + " failed: " + (error.empty() ? "it ended by itself" : error));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive, questionId](std::optional<fs::path> out) {
        if (!alive.lock() || !out)
            return;
        if (onStored)
            onStored(questionId, *out);
    };
    auto converter = FFMPEG::make(context_.media, file);
    const std::string stem = answerFileStem(questionId);
    if (kind_ == Kind::video)
        converter->toH264(stem, done);
    else
        converter->toMP3(stem, done);
}

} // namespace veyla
