/*
 * Runs the ffmpeg program on a media file (sourceURL_) to convert audio, re-encode video,
 * recompress a JPEG, composite a picture onto a canvas, or build a video from numbered frames.
 * Each operation builds an argument list and goes through run, which starts ffmpeg with the
 * context's ProcessRunner in the working folder and reports success to a completion on the main
 * loop. Outputs are named relative to that folder by localName. The completions hold a shared_ptr
 * to the object, so it stays alive until ffmpeg has finished. Files are replaced or removed only
 * after ffmpeg has succeeded.
 */
#include "media/FFMPEG.h"

#include "platform/BuildConfig.h"
#include "storage/SafePathComponent.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace veyla {

namespace fs = std::filesystem;

namespace {

// Reads the whole file; an error is reported only when it cannot be opened.
std::optional<std::string> readBytes(const fs::path& p, std::string& error)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        error = "Unable to read " + p.string();
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates the file first; the stream state is checked after close, so a failed flush also counts
// as an error.
bool writeBytes(const fs::path& p, const std::string& bytes, std::string& error)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "Unable to write " + p.string();
        return false;
    }
    return true;
}

// Decodes the bytes at one-eighth size in grey, which is enough to tell a picture from junk.
// OpenCV exceptions count as not a picture.
bool isPicture(const std::string& bytes)
{
    if (bytes.empty())
        return false;
    try {
        return !cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_REDUCED_GRAYSCALE_8).empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

// Canvas sizes arrive as doubles from screen geometry; only finite values in range become text.
std::optional<std::string> integerText(double value)
{
    // 9223372036854775807.0 rounds to 2^63 as a double, so the bounds admit exactly the doubles
    // that fit an int64. The cast truncates toward zero: 1179.6 gives "1179" and -0.5 gives "0".
    if (!std::isfinite(value) || value >= 9223372036854775807.0 || value < -9223372036854775808.0)
        return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(value));
}

fs::path withoutTrailingSeparator(fs::path p)
{
    // Turns "/tmp/frames/" into "/tmp/frames", so filename() and parent_path() later name the
    // folder itself.
    if (!p.has_filename() && p.has_parent_path())
        p = p.parent_path();
    return p;
}

// ffmpeg reads "%" in an input or output name as an image-sequence pattern, and outside
// text (an event called "Quiz 100%") ends up in our folder names. ffmpeg therefore runs in
// the folder it works on and gets names relative to it, which are ours alone; the leading
// "./" also keeps a name from being read as an option or a protocol.
std::string localName(const fs::path& file, const fs::path& base)
{
    std::error_code ec;
    // Example: the file /a/b/q.mp3 with base /a/b gives "q.mp3", which becomes "./q.mp3". An empty
    // result, when the two paths share no common root, falls back to the absolute path.
    const fs::path relative = fs::absolute(file, ec).lexically_relative(fs::absolute(base, ec));
    if (relative.empty())
        return fs::absolute(file, ec).string();
    const std::string text = relative.string();
    // A name that climbs out of the base already starts with "..", so it gets no "./".
    return text.rfind("..", 0) == 0 ? text : "./" + text;
}

} // namespace

FFMPEG::FFMPEG(Context context, Path sourceURL) : context_(std::move(context)), sourceURL_(std::move(sourceURL)) {}

std::shared_ptr<FFMPEG> FFMPEG::make(Context context, Path sourceURL)
{
    // The object is always owned by a shared_ptr, because run and the completions call
    // shared_from_this.
    return std::shared_ptr<FFMPEG>(new FFMPEG(std::move(context), std::move(sourceURL)));
}

std::optional<FFMPEG::Path> FFMPEG::findExecutable()
{
    return platform::BuildConfig::ffmpegProgram();
}

std::string FFMPEG::uuid()
{
    // There is one generator per thread, seeded once, so concurrent calls share no state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<int> hex(0, 15);
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        // Dashes before the digits at 8, 12, 16 and 20 give the 8-4-4-4-12 layout. Digit 12 is
        // fixed to 4 and digit 16 is forced to 8 through B, as in a random version-4 UUID.
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        int v = hex(rng);
        if (i == 12)
            v = 4;
        if (i == 16)
            v = 8 | (v & 3);
        out += digits[v];
    }
    return out;
}

void FFMPEG::scramble(std::string& bytes)
{
    // XORs at most the first ten bytes with scrambleByte; applying it twice restores the bytes.
    for (size_t i = 0; i < bytes.size() && i < 10; ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ scrambleByte);
}

void FFMPEG::run(std::vector<std::string> arguments, const Path& folder, double timeLimitSeconds, std::function<void(bool)> done)
{
    // Without an executable the failure is posted rather than called, so callers always hear back
    // asynchronously.
    if (!context_.executable) {
        context_.loop.post([done = std::move(done)] { done(false); });
        return;
    }
    // Progress and logging are silenced, since the runner discards output anyway.
    std::vector<std::string> all{"-nostats", "-loglevel", "0"};
    all.insert(all.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    auto self = shared_from_this();
    ProcessRunner::Options options;
    std::error_code ec;
    options.workingDirectory = fs::absolute(folder, ec);
    // The runner kills ffmpeg at this limit, and the kill is reported as a failure.
    options.timeLimit = platform::seconds(timeLimitSeconds);
    context_.runner.run(*context_.executable, all, options, [self, done = std::move(done)](const ProcessResult& result) {
        if (!result.launched && self->context_.log)
            self->context_.log("Command Error: " + result.launchError);
        done(result.succeeded());
    });
}

void FFMPEG::toMP3(const std::string& questionId, FileCompletion completion)
{
    const Path out = dir() / (safePathComponent(questionId) + ".mp3"); // the id is outside text
    // The video stream is copied as is and the audio is re-encoded to MP3 at VBR quality 4,
    // written beside the source as <id>.mp3.
    run({"-y", "-i", localName(sourceURL_, dir()), "-c:v", "copy", "-c:a", "libmp3lame", "-q:a", "4", localName(out, dir())},
        dir(), recordingTimeLimit, [out, completion = std::move(completion)](bool ok) { completion(ok ? std::optional<Path>(out) : std::nullopt); });
}

void FFMPEG::toH264(const std::string& questionId, FileCompletion completion)
{
    const Path out = dir() / (safePathComponent(questionId) + ".mp4");
    run({"-y", "-i", localName(sourceURL_, dir()), "-vcodec", "libx264", "-crf", "28", localName(out, dir())}, dir(),
        recordingTimeLimit, [out, completion = std::move(completion)](bool ok) { completion(ok ? std::optional<Path>(out) : std::nullopt); });
}

void FFMPEG::toWAV(FileCompletion completion)
{
    const Path out = dir() / (uuid() + ".wav");
    auto self = shared_from_this();
    // Resamples to 8 kHz mono 16-bit PCM under a random name, so nothing existing is overwritten
    // while ffmpeg runs.
    run({"-y", "-i", localName(sourceURL_, dir()), "-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le", localName(out, dir())},
        dir(), recordingTimeLimit, [self, out, completion = std::move(completion)](bool ok) {
            if (!ok) {
                std::error_code ignored;
                fs::remove(out, ignored);
                completion(std::nullopt);
                return;
            }
            // On success the source is deleted and the WAV takes its name with a .wav extension.
            // If either step fails, the source path is reported instead of the new one.
            Path target = self->sourceURL_;
            target.replace_extension(out.extension());
            std::error_code ec;
            fs::remove(self->sourceURL_, ec);
            if (!ec)
                fs::rename(out, target, ec);
            if (ec) {
                if (self->context_.log)
                    self->context_.log("[Error]Replace image:" + ec.message());
                completion(self->sourceURL_);
                return;
            }
            completion(target);
        });
}

// The result goes to output.jpeg beside firstImage. firstImage, the source and that output are all
// deleted after the completion has run, whether or not ffmpeg succeeded.
void FFMPEG::overlay(double width, double height, double offsetY, const Path& firstImage,
                     std::function<void(std::optional<cv::Mat>)> completion)
{
    const Path out = firstImage.parent_path() / "output.jpeg";
    const Path src = sourceURL_;
    auto cleanUp = [src, firstImage](std::optional<Path> output) {
        std::error_code ignored;
        fs::remove(firstImage, ignored);
        fs::remove(src, ignored);
        if (output)
            fs::remove(*output, ignored);
    };
    const auto w = integerText(width), h = integerText(height), y = integerText(offsetY);
    if (!w || !h || !y) {
        // Invalid geometry skips ffmpeg, but the inputs are still cleaned up after the posted
        // failure.
        context_.loop.post([cleanUp, completion = std::move(completion)] {
            completion(std::nullopt);
            cleanUp(std::nullopt);
        });
        return;
    }
    const Path folder = dir();
    // A black canvas of width by height gets firstImage at offsetY. The source is laid on top with
    // its near-black pixels keyed out, and shortest=1 ends with the shortest input.
    run({"-y", "-f", "lavfi", "-i", "color=c=black:s=" + *w + "x" + *h, "-i", localName(firstImage, folder), "-i",
         localName(src, folder), "-filter_complex",
         "[0:v][1:v]overlay=0:" + *y + "[color];[2:v]colorkey=0x000000:0.1:0.2[fg];[color][fg]overlay=0:shortest=1", "-c:v",
         "mjpeg", "-q:v", "2", localName(out, folder)},
        folder, pictureTimeLimit, [out, cleanUp, completion = std::move(completion)](bool ok) {
            if (!ok) {
                completion(std::nullopt);
                cleanUp(std::nullopt);
                return;
            }
            // A file that ffmpeg wrote but OpenCV cannot decode is reported as a failure.
            cv::Mat image = cv::imread(out.string(), cv::IMREAD_COLOR);
            completion(image.empty() ? std::nullopt : std::optional<cv::Mat>(image));
            cleanUp(out);
        });
}

void FFMPEG::recompressJPEG(bool scrambled, FileCompletion completion)
{
    const Path out = dir() / (uuid() + ".jpg");
    auto self = shared_from_this();
    // Recompresses at -q:v 10 into a random name, then renames it over the source.
    run({"-y", "-i", localName(sourceURL_, dir()), "-q:v", "10", localName(out, dir())}, dir(), pictureTimeLimit,
        [self, out, scrambled, completion = std::move(completion)](bool ok) {
            if (!ok) {
                std::error_code ignored;
                fs::remove(out, ignored);
                completion(std::nullopt);
                return;
            }
            std::error_code ec;
            fs::rename(out, self->sourceURL_, ec);
            if (ec && self->context_.log)
                self->context_.log("[Error]Replace image:" + ec.message());
            // Without scrambling, the completion gets no path even when the source was replaced.
            if (!scrambled) {
                completion(std::nullopt);
                return;
            }
            std::string error;
            auto bytes = readBytes(self->sourceURL_, error);
            // The scrambled copy goes one folder above dir() under the source's file name; a read
            // or write failure is logged and reported as no file.
            const Path copy = self->dir().parent_path() / self->sourceURL_.filename();
            if (bytes) {
                scramble(*bytes);
                if (writeBytes(copy, *bytes, error)) {
                    completion(copy);
                    return;
                }
            }
            if (self->context_.log)
                self->context_.log("Error: " + error);
            completion(std::nullopt);
        });
}

void FFMPEG::videoFromFrames(FileCompletion completion, std::function<void()> noFrames)
{
    const Path folder = withoutTrailingSeparator(sourceURL_);
    int count = 0;
    std::error_code ec;
    // The count includes TIME_STAMP.jpg if it is present.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".jpg")
            ++count;
    if (count == 0) {
        // With no frames, only noFrames is called and the completion never runs.
        if (noFrames)
            noFrames();
        return;
    }
    // More than 15 frames play at 5 per second, otherwise at 1 per second.
    const std::string rate = count > 15 ? "5" : "1";
    int first = firstFrameNumber;
    const Path stamp = folder / "TIME_STAMP.jpg";
    if (fs::exists(stamp, ec)) {
        std::string error;
        auto bytes = readBytes(stamp, error);
        fs::remove(stamp, ec);
        // An unreadable title picture leaves a video without its opening seconds, never none.
        if (bytes && isPicture(*bytes)) {
            // Copies of the title picture fill the numbers from first up to firstFrameNumber, so
            // the video opens on it; fewer frames get fewer copies.
            first = count > 15 ? 0 : 20;
            for (int i = first; i < firstFrameNumber; ++i)
                writeBytes(folder / ("img" + std::to_string(i) + ".jpg"), *bytes, error);
        }
    }
    waitForFrames(first, rate, 0, std::move(completion));
}

void FFMPEG::waitForFrames(int first, std::string rate, int checks, FileCompletion completion)
{
    const Path folder = withoutTrailingSeparator(sourceURL_);
    // Each title copy must exist before encoding. A missing one reschedules this check in 2 s, up
    // to frameWaitChecks times.
    for (int i = first; i < firstFrameNumber; ++i) {
        std::error_code ec;
        if (fs::is_regular_file(folder / ("img" + std::to_string(i) + ".jpg"), ec))
            continue;
        auto self = shared_from_this();
        if (checks >= frameWaitChecks) {
            // The title copies never all appeared: the video starts with the captured frames.
            if (context_.log)
                context_.log("Title frames missing, video starts at frame " + std::to_string(firstFrameNumber));
            first = firstFrameNumber;
            break;
        }
        // frameWait_ holds the timer, and the lambda holds self, so the object outlives the wait.
        frameWait_ = context_.loop.after(platform::seconds(2), [self, first, rate, checks, completion]() mutable {
            self->waitForFrames(first, std::move(rate), checks + 1, std::move(completion));
        });
        return;
    }
    // The video is written beside the frame folder and named after it: frames/ gives frames.mp4.
    const Path out = folder.parent_path() / (folder.filename().string() + ".mp4");
    auto self = shared_from_this();
    // ffmpeg reads img<first>.jpg, img<first+1>.jpg and so on, in order, from the working folder.
    run({"-y", "-framerate", rate, "-start_number", std::to_string(first), "-i", "./img%0d.jpg", "-c:v", "libx264", "-crf",
         "28", localName(out, folder)},
        folder, recordingTimeLimit, [self, folder, out, completion = std::move(completion)](bool ok) {
            self->frameWait_.invalidate();
            if (!ok) {
                // A child killed at its time limit leaves half a video, which would never be sent
                // and would keep the close screen waiting; the frames stay for the log's reader.
                std::error_code ignored;
                fs::remove(out, ignored);
                completion(std::nullopt);
                return;
            }
            std::error_code ec;
            // Only a finished video removes the frame folder, title copies included.
            fs::remove_all(folder, ec);
            if (ec)
                std::printf("Error(remove tmp images folder): %s\n", ec.message().c_str());
            completion(out);
        });
}

} // namespace veyla
