/*
 * Records microphone sound, and for a video also camera pictures, into an MP4 file through an
 * ffmpeg child process. start makes a private temporary folder and hands it to a Capture. begin
 * creates named pipes there and opens the devices. It then starts one FifoFeed writer per pipe,
 * launches ffmpeg on the relative pipe names, and tapping the shared sources lets their threads
 * push bytes into the feeds. finish detaches the taps and closes the feeds so ffmpeg reaches end
 * of input. When the child ends, its callback aborts the feeds and reports the result, and
 * destruction removes the folder.
 */
#include "exammode/FfmpegCapture.h"

#include "exammode/FifoFeed.h"
#include "model/AppError.h"
#include "storage/ChildProcess.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace veyla {

namespace fs = std::filesystem;

namespace {

// A picture as BGRA bytes of exactly width x height: other sizes are scaled, aspect kept, onto black.
std::string frameBytes(const platform::CameraFrame& frame, int width, int height)
{
    // Byte count of a BGRA picture at the target size, e.g. 640 x 480 x 4 = 1,228,800.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // A frame already at the target size is copied as is; only the first `size` bytes are taken
    // even if the buffer is longer.
    if (frame.width == width && frame.height == height && frame.bgra.size() >= size)
        return std::string(reinterpret_cast<const char*>(frame.bgra.data()), size);
    // All-zero bytes are black pixels with zero alpha, and serve as the letterbox and the fallback
    // picture.
    std::string out(size, '\0');
    // A frame with no size, or fewer bytes than its size needs, yields an all-black picture.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.bgra.size() < static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4)
        return out;
    // Wraps the frame's bytes without copying; the const_cast only satisfies cv::Mat's
    // constructor, because the source is only read.
    cv::Mat source(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
    // The Mat views the string's buffer, so the resize writes straight into the returned bytes.
    cv::Mat target(height, width, CV_8UC4, out.data());
    // E.g. 1280x720 onto 640x480: scale = min(0.5, 0.667) = 0.5, giving 640x360 placed at y = (480
    // - 360) / 2 = 60 with black bands above and below.
    const double scale = std::min(double(width) / frame.width, double(height) / frame.height);
    // At least one pixel each way, so a tiny scale still gives a valid rectangle.
    const int w = std::max(1, int(frame.width * scale)), h = std::max(1, int(frame.height * scale));
    cv::resize(source, target(cv::Rect((width - w) / 2, (height - h) / 2, w, h)), cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return out;
}

class Capture final : public MediaCapture {
public:
    // Keeps a reference to the factory's options, so the factory must outlive the capture.
    Capture(FfmpegCapture::Options& options, fs::path folder) : options_(options), folder_(std::move(folder)) {}

    ~Capture() override
    {
        // Taps go first so device threads stop pushing. Aborting then lets feed threads still
        // blocked waiting for ffmpeg to open a pipe return before they are joined. The folder is
        // removed last, and its errors are ignored.
        detachSources();
        if (audio_)
            audio_->abort();
        if (video_)
            video_->abort();
        audio_.reset();
        video_.reset();
        child_.reset(); // kills ffmpeg if it still runs
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Throws AppError on failure. The caller's unique_ptr then destroys this object, whose
    // destructor undoes whatever was set up.
    void begin(bool video, const fs::path& output, MediaCaptureFactory::Ended ended, const FfmpegCapture& factory)
    {
        // The pipes must exist before ffmpeg starts, since it opens them by relative name in the
        // folder.
        for (const char* name : video ? std::vector<const char*>{"audio", "video"} : std::vector<const char*>{"audio"})
            if (::mkfifo((folder_ / name).c_str(), 0600) != 0)
                throw AppError::custom(std::string("Cannot record the answer: ") + std::strerror(errno));

        std::string error;
        // The microphone is opened for both kinds of capture; only video needs the camera.
        if (options_.microphone.open(error) != platform::MicrophoneSource::OpenResult::opened)
            throw AppError::custom("Audio device not found!");
        if (video && (!options_.camera || options_.camera->open(error) != platform::CameraSource::OpenResult::opened))
            throw AppError::custom("Video device not found!");

        // 10 seconds of sound may wait for ffmpeg; more is dropped rather than held.
        audio_ = FifoFeed::stream(folder_ / "audio", 10 * platform::AudioBuffer::sampleRate * 4);
        // The video feed starts with an all-black picture of the target size, written until the
        // first camera frame arrives.
        if (video)
            video_ = FifoFeed::frames(folder_ / "video", options_.framesPerSecond,
                                      std::string(std::size_t(options_.width) * options_.height * 4, '\0'));

        ProcessOptions process;
        process.errors = ProcessOptions::Errors::merge;
        process.workingDirectory = folder_;
        // Relative pipe names work because ffmpeg's working directory is the folder. With stderr
        // merged, the result's output carries ffmpeg's messages.
        auto arguments = factory.arguments(video, "./audio", "./video", output.string());
        child_ = ChildProcess::start(options_.loop, options_.ffmpeg, arguments, process,
                                     [this, ended = std::move(ended)](const ProcessResult& result) {
                                         // Once ffmpeg is gone nobody reads the pipes, so the taps
                                         // stop and the feeds abort instead of waiting on a
                                         // missing reader.
                                         detachSources();
                                         if (audio_)
                                             audio_->abort();
                                         if (video_)
                                             video_->abort();
                                         // A launch error takes precedence. Otherwise a failure
                                         // reports the exit status and at most the first 400
                                         // characters of ffmpeg's output.
                                         std::string why = result.launchError;
                                         if (why.empty() && !result.succeeded())
                                             why = "ffmpeg ended with " + std::to_string(result.exitStatus) + ": " +
                                                   result.output.substr(0, 400);
                                         ended(result.succeeded(), why);
                                     });

        // The sources feed the pipes from their own threads.
        // A microphone that was not running yet takes a moment to deliver; that moment is
        // silence in the answer, so the recording lasts as long as the student recorded.
        auto* audio = audio_.get();
        const auto started = std::chrono::steady_clock::now();
        // A shared flag, because the tap lambda is not mutable and is copied into a std::function;
        // the first buffer must clear it for later calls.
        auto first = std::make_shared<bool>(true);
        microphoneTap_ = options_.microphone.addTap([audio, started, first](std::shared_ptr<const platform::AudioBuffer> buffer) {
            if (!buffer)
                return;
            if (*first) {
                *first = false;
                // Silence is inserted once, covering the wait beyond the first buffer's own
                // length. E.g. at 8000 samples a second, a first buffer of 800 samples arriving
                // 0.3 s late gives 2400 - 800 = 1600 zero samples, which is 6400 bytes.
                const auto late = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                // Capped at 10 seconds, the same span the audio feed is allowed to queue.
                const auto samples = static_cast<std::size_t>(std::min(late, 10.0) * platform::AudioBuffer::sampleRate);
                if (samples > buffer->samples.size())
                    audio->push(std::string((samples - buffer->samples.size()) * 4, '\0'));
            }
            // Four bytes a sample, matching the s32le input that arguments declares.
            if (!buffer->samples.empty())
                audio->push(std::string(reinterpret_cast<const char*>(buffer->samples.data()), buffer->samples.size() * 4));
        });
        if (video) {
            auto* feed = video_.get();
            // Copies size and preview into the lambda, so the camera thread never reads options_.
            const int w = options_.width, h = options_.height;
            auto preview = options_.preview;
            cameraTap_ = options_.camera->addTap([feed, w, h, preview](std::shared_ptr<const platform::CameraFrame> frame) {
                if (!frame)
                    return;
                // Each frame is scaled to the fixed size; the paced feed keeps only the newest and
                // writes it at the frame rate.
                feed->push(frameBytes(*frame, w, h));
                // The preview gets the camera's original frame, not the scaled copy.
                if (preview)
                    preview(frame);
            });
        }
    }

    void finish() override
    {
        // Detaching first stops new data. close lets queued sound drain before each pipe closes,
        // and ffmpeg then ends by itself, which triggers the ended callback.
        detachSources();
        if (audio_)
            audio_->close();
        if (video_)
            video_->close();
    }

private:
    // The sources stop feeding this capture (and stop, when nobody else reads them).
    void detachSources()
    {
        microphoneTap_.reset();
        cameraTap_.reset();
    }

    FfmpegCapture::Options& options_;
    fs::path folder_;
    // While a tap lives its device thread calls into audio_ or video_, so every path resets the
    // taps before touching the feeds.
    std::unique_ptr<SharedMicrophone::Tap> microphoneTap_;
    std::unique_ptr<SharedCamera::Tap> cameraTap_;
    std::unique_ptr<FifoFeed> audio_;
    std::unique_ptr<FifoFeed> video_;
    std::unique_ptr<ChildProcess> child_;
};

} // namespace

// With video, the picture pipe is input 0 and the sound pipe input 1; without it, the sound pipe
// is the only input.
std::vector<std::string> FfmpegCapture::arguments(bool video, const std::string& audioPipe, const std::string& videoPipe,
                                                  const std::string& output) const
{
    // -nostdin keeps ffmpeg off the terminal, and error-level logging keeps its output to the
    // messages quoted on failure. -y overwrites an existing output file.
    std::vector<std::string> a{"-nostdin", "-nostats", "-loglevel", "error", "-y"};
    if (video) {
        const std::string size = std::to_string(options_.width) + "x" + std::to_string(options_.height);
        // Raw BGRA at the options' size and frame rate, matching what frameBytes produces and the
        // video feed paces.
        a.insert(a.end(), {"-thread_queue_size", "512", "-f", "rawvideo", "-pix_fmt", "bgra", "-video_size", size, "-framerate",
                           std::to_string(options_.framesPerSecond), "-i", videoPipe});
    }
    // Signed 32-bit little-endian mono at the audio buffer's sample rate, matching the four-byte
    // samples the microphone tap pushes.
    a.insert(a.end(), {"-thread_queue_size", "512", "-f", "s32le", "-ar", std::to_string(platform::AudioBuffer::sampleRate),
                       "-ac", "1", "-i", audioPipe});
    // Maps follow the input order: video from input 0, sound from input 1.
    if (video)
        a.insert(a.end(), {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    // AAC at 12 kHz mono, as the answer recordings have always been.
    a.insert(a.end(), {"-c:a", "aac", "-ar", "12000", "-ac", "1", "-b:a", "48k", "-f", "mp4", "file:" + output});
    return a;
}

std::unique_ptr<MediaCapture> FfmpegCapture::start(const Request& request, Ended ended)
{
    // mkdtemp replaces the trailing XXXXXX in place and creates a directory only the owner can
    // use.
    std::string pattern = (fs::temp_directory_path() / "veyla-answer-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw AppError::custom(std::string("Cannot record the answer: ") + std::strerror(errno));
    auto capture = std::make_unique<Capture>(options_, fs::path(pattern));
    // The output path is made absolute because ffmpeg runs inside the temporary folder.
    capture->begin(request.video, fs::absolute(request.output), std::move(ended), *this);
    return capture;
}

} // namespace veyla
