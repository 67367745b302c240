#pragma once

#include "media/ProcessRunner.h"
#include "platform/MainLoop.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// One media conversion: made for one source file or folder, runs ffmpeg once as a child
// process and finishes the job (moves, replacements, deletions) on the main loop before it
// calls the completion. The object keeps itself alive until then.
class FFMPEG : public std::enable_shared_from_this<FFMPEG> {
public:
    using Path = std::filesystem::path;
    using FileCompletion = std::function<void(std::optional<Path>)>;

    struct Context {
        platform::MainLoop& loop;
        ProcessRunner& runner;
        std::optional<Path> executable;              // absent: every operation fails at once
        std::function<void(const std::string&)> log; // the application log
    };

    // Every evidence picture sent scrambled has its first bytes combined with this value;
    // the server uses the same value to restore them.
    static constexpr std::uint8_t scrambleByte = 0x5A;
    // Captured frames are numbered from here; the numbers below are for copies of the title picture.
    static constexpr int firstFrameNumber = 25;
    // How long a child may run before it is killed and the operation fails: a hung ffmpeg
    // must not hold the close screen.
    static constexpr double pictureTimeLimit = 60;
    static constexpr double recordingTimeLimit = 600;
    // Checks, 2 s apart, for the title copies before a video goes without them.
    static constexpr int frameWaitChecks = 5;

    // The build's ffmpeg; a development build also takes one among the resources or on the PATH.
    static std::optional<Path> findExecutable();

    static std::shared_ptr<FFMPEG> make(Context context, Path sourceURL);

    const Path& sourceURL() const { return sourceURL_; }

    // Spoken answer to DIR/<questionId>.mp3; the recording is kept. Absent on failure.
    void toMP3(const std::string& questionId, FileCompletion completion);
    // Filmed answer to DIR/<questionId>.mp4; the recording is kept. Absent on failure.
    void toH264(const std::string& questionId, FileCompletion completion);
    // 8 kHz mono 16-bit WAV that replaces the source under its name with ".wav".
    // Absent when the conversion fails; the source when the replacement fails.
    void toWAV(FileCompletion completion);
    // The source laid over a black width x height canvas on which firstImage sits at offsetY;
    // black source pixels let the canvas through. All inputs are deleted afterwards.
    void overlay(double width, double height, double offsetY, const Path& firstImage,
                 std::function<void(std::optional<cv::Mat>)> completion);
    // Recompresses the JPEG in place. With `scrambled`, also writes a scrambled copy into the
    // parent of the source's folder and reports it; otherwise reports nothing.
    void recompressJPEG(bool scrambled, FileCompletion completion);
    // The numbered frames "img<N>.jpg" of the source folder (with the optional title picture
    // "TIME_STAMP.jpg" opening the video for five seconds) into <folder>.mp4 beside the folder,
    // which is deleted on success. `noFrames` runs instead when the folder holds no JPEG.
    // Exactly one of the two is called, within the time limits above.
    void videoFromFrames(FileCompletion completion, std::function<void()> noFrames = {});

    // Combines the first ten bytes (or all, when fewer) with scrambleByte.
    static void scramble(std::string& bytes);

private:
    FFMPEG(Context context, Path sourceURL);
    Path dir() const { return sourceURL_.parent_path(); }
    static std::string uuid();
    // ffmpeg runs in `folder`; the arguments name files relative to it.
    void run(std::vector<std::string> arguments, const Path& folder, double timeLimitSeconds, std::function<void(bool)> done);
    void waitForFrames(int first, std::string rate, int checks, FileCompletion completion);

    Context context_;
    Path sourceURL_;
    platform::TimerHandle frameWait_;
};

} // namespace veyla
