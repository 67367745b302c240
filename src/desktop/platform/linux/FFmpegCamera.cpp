/*
 * Runs ffmpeg so that the chosen input comes out as raw BGRA frames of exactly width×height, and
 * cuts the child's output into frames for the frame handler. parseInput and defaultInput pick the
 * input, and open checks it before a run. startRunning launches the child, whose output reaches
 * receive on the child's reader thread. receive fills buffers from newFrame, which reuses frames
 * returned to a shared pool. Each run has its own flag, so the exit callback of a child that
 * stopRunning ended changes nothing.
 */
#include "linux/FFmpegCamera.h"

#include "storage/ChildProcess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace veyla::desktop {

namespace fs = std::filesystem;

namespace {

// The extension is compared without case, so "shot.JPG" counts as a still picture.
bool isStillPicture(const fs::path& file)
{
    std::string ext = file.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp" || ext == ".webp";
}

std::optional<fs::path> firstVideoDevice()
{
    // Tries /dev/video0 to /dev/video63 in order and returns the first that exists; an error from
    // exists counts as absent.
    for (int i = 0; i < 64; ++i) {
        fs::path device = "/dev/video" + std::to_string(i);
        std::error_code ec;
        if (fs::exists(device, ec))
            return device;
    }
    return std::nullopt;
}

std::string firstLine(const std::string& text)
{
    auto end = text.find('\n');
    return text.substr(0, end);
}

} // namespace

std::optional<FFmpegCamera::Input> FFmpegCamera::parseInput(const std::string& text, std::string& error)
{
    // rfind at position 0 only tests the prefix: "file:/tmp/a.png" gives the path "/tmp/a.png",
    // while a bare "file:" is refused.
    if (text.rfind("file:", 0) == 0) {
#ifdef VEYLA_DEV_OVERRIDES
        if (text.size() == 5) {
            error = "file: needs a path";
            return std::nullopt;
        }
        return Input{Input::Kind::file, fs::path(text.substr(5))};
#else
        error = "A camera fed from a file is not available in this build";
        return std::nullopt;
#endif
    }
    if (text.rfind("/dev/video", 0) == 0)
        return Input{Input::Kind::device, fs::path(text)};
    error = "Unknown camera \"" + text + "\" (use /dev/videoN or file:PATH)";
    return std::nullopt;
}

FFmpegCamera::Input FFmpegCamera::defaultInput()
{
#ifdef VEYLA_DEV_OVERRIDES
    // An unset, empty or unparsable variable falls through to the device search, and the parse
    // error is dropped.
    if (const char* env = std::getenv("VEYLA_CAMERA"); env && *env) {
        std::string error;
        if (auto input = parseInput(env, error))
            return *input;
    }
#endif
    // With no node found, /dev/video0 is still named, so open later answers noDevice instead of
    // this failing.
    return Input{Input::Kind::device, firstVideoDevice().value_or(fs::path("/dev/video0"))};
}

FFmpegCamera::FFmpegCamera(platform::MainLoop& loop, Options options) : loop_(loop), options_(std::move(options)) {}

FFmpegCamera::~FFmpegCamera()
{
    stopRunning();
}

std::string FFmpegCamera::lastError() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

platform::CameraSource::OpenResult FFmpegCamera::open(std::string& error)
{
    std::error_code ec;
    const fs::path& path = options_.input.path;
    // For a device, a missing node is noDevice, but a node that is not a character file is a
    // failure with a message.
    if (options_.input.kind == Input::Kind::device) {
        if (!fs::exists(path, ec))
            return OpenResult::noDevice;
        if (!fs::is_character_file(path, ec)) {
            error = path.string() + " is not a video device";
            return OpenResult::failed;
        }
        return OpenResult::opened;
    }
    if (!fs::is_regular_file(path, ec))
        return OpenResult::noDevice;
    // A file must hold a picture ffmpeg can decode, so that a bad file fails here like a
    // broken device rather than later on the reader thread.
    fs::path probe = options_.ffmpeg.parent_path() / "ffprobe";
    // ffprobe is taken from the folder of the configured ffmpeg; a bare "ffmpeg" has an empty
    // parent, so ffprobe is then named without a folder.
    if (options_.ffmpeg.parent_path().empty())
        probe = "ffprobe";
    ProcessOptions po;
    po.errors = ProcessOptions::Errors::separate;
    const ProcessResult r = ChildProcess::run(
        probe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", path.string()}, po);
    if (!r.launched) {
        error = "Cannot start ffprobe: " + r.launchError;
        return OpenResult::failed;
    }
    // A decodable picture prints "width,height", e.g. "640,480", so output without a comma means
    // no video stream was read.
    if (!r.succeeded() || r.output.find(',') == std::string::npos) {
        error = "Cannot read the camera file " + path.string() + (r.errorOutput.empty() ? "" : ": " + firstLine(r.errorOutput));
        return OpenResult::failed;
    }
    return OpenResult::opened;
}

void FFmpegCamera::setFrameHandler(FrameHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

void FFmpegCamera::startRunning()
{
    if (running_)
        return;
    const auto& in = options_.input;
    const std::string fps = std::to_string(options_.framesPerSecond);
    const std::string w = std::to_string(options_.width), h = std::to_string(options_.height);
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-nostdin"};
    if (in.kind == Input::Kind::device) {
        args.insert(args.end(), {"-f", "v4l2", "-framerate", fps, "-video_size", w + "x" + h, "-i", in.path.string()});
    } else if (isStillPicture(in.path)) {
        args.insert(args.end(), {"-re", "-loop", "1", "-framerate", fps, "-i", in.path.string()});
    } else {
        args.insert(args.end(), {"-re", "-stream_loop", "-1", "-i", in.path.string()});
    }
    // Whatever the source gives, the monitors get frames of one size at a steady rate.
    const int delivered = options_.deliveredPerSecond > 0 ? std::min(options_.deliveredPerSecond, options_.framesPerSecond) : options_.framesPerSecond;
    // With framesPerSecond 15, deliveredPerSecond 1 keeps one frame a second and 0 keeps all 15.
    // Scaling and then padding letterboxes any source to exactly w×h, so every frame is
    // width*height*4 bytes, the size that receive cuts on.
    args.insert(args.end(), {"-an", "-vf",
                             "fps=" + std::to_string(delivered) + ",scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
                                 ":(ow-iw)/2:(oh-ih)/2",
                             "-pix_fmt", "bgra", "-f", "rawvideo", "pipe:1"});
    {
        std::lock_guard lock(errorMutex_);
        lastError_.clear();
    }
    // A partial frame left from an earlier run is dropped, so this child's first bytes start a new
    // frame.
    filling_.reset();
    filled_ = 0;
    auto current = std::make_shared<std::atomic<bool>>(true);
    current_ = current;
    ProcessOptions po;
    po.errors = ProcessOptions::Errors::separate;
    po.onOutput = [this](std::string_view bytes) { receive(bytes); };
    running_ = true;
    child_ = ChildProcess::start(loop_, options_.ffmpeg, args, po, [this, current](const ProcessResult& r) {
        // A child that stopRunning ended, or that belongs to an earlier run, changes no state.
        if (!*current)
            return;
        // The child ended by itself: the device went away or the file cannot be read.
        running_ = false;
        std::string why = !r.launched ? "Cannot start ffmpeg: " + r.launchError
                                      : "Camera stopped" + (r.errorOutput.empty() ? std::string() : ": " + firstLine(r.errorOutput));
        {
            std::lock_guard lock(errorMutex_);
            lastError_ = why;
        }
        if (options_.log)
            options_.log(why);
    });
}

void FFmpegCamera::stopRunning()
{
    // The flag is cleared before the child is reset, so the exit callback after the kill leaves
    // lastError untouched.
    if (current_)
        *current_ = false;
    running_ = false;
    child_.reset(); // kills the child and joins its reader thread
}

std::shared_ptr<platform::CameraFrame> FFmpegCamera::newFrame()
{
    // At most three returned buffers are kept; a frame released while three are already spare is
    // freed.
    constexpr std::size_t keptSpare = 3;
    std::unique_ptr<platform::CameraFrame> frame;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->spare.empty()) {
            frame = std::move(pool_->spare.back());
            pool_->spare.pop_back();
        }
    }
    if (!frame)
        frame = std::make_unique<platform::CameraFrame>();
    frame->width = options_.width;
    frame->height = options_.height;
    frame->bgra.resize(static_cast<std::size_t>(options_.width) * options_.height * 4);
    // The deleter holds the pool by shared pointer, so a frame released after the camera is gone
    // still has a pool to return to.
    return std::shared_ptr<platform::CameraFrame>(frame.release(), [pool = pool_](platform::CameraFrame* done) {
        std::unique_ptr<platform::CameraFrame> owned(done);
        std::lock_guard lock(pool->mutex);
        if (pool->spare.size() < keptSpare)
            pool->spare.push_back(std::move(owned));
    });
}

void FFmpegCamera::receive(std::string_view bytes)
{
    // One pipe chunk can end a frame and start the next. With 1,228,800-byte frames (640×480) and
    // 1,200,000 bytes filled, a 65,536-byte chunk completes the frame with 28,800 bytes, and the
    // loop puts the remaining 36,736 into a new one.
    while (!bytes.empty()) {
        if (!filling_) {
            filling_ = newFrame();
            filled_ = 0;
        }
        auto& pixels = filling_->bgra;
        const std::size_t take = std::min(bytes.size(), pixels.size() - filled_);
        std::memcpy(pixels.data() + filled_, bytes.data(), take);
        filled_ += take;
        bytes.remove_prefix(take);
        if (filled_ < pixels.size())
            return;
        // Moving the frame out clears filling_, so the next turn takes a fresh frame from
        // newFrame.
        std::shared_ptr<const platform::CameraFrame> frame = std::move(filling_);
        // The handler runs under handlerMutex_, so setFrameHandler waits for a handover in
        // progress; with no handler, the frame is released at the end of the turn.
        std::lock_guard lock(handlerMutex_);
        if (handler_)
            handler_(std::move(frame));
    }
}

} // namespace veyla::desktop
