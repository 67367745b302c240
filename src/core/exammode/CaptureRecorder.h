#pragma once

#include "exammode/AnswerRecorder.h"
#include "exammode/MediaCapture.h"
#include "media/FFMPEG.h"
#include "platform/DevicePresence.h"
#include "platform/MainLoop.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

// The part the audio and the video recorder share: one recording at a time into
// "<question>BASE.m4a" or "<question>BASE.mp4" in the answer recordings folder, then the
// conversion to "<question>.mp3" or "<question>.mp4" beside it, handed to onStored.
// The question id becomes one safe file-name component first (answerFileStem).
class CaptureRecorder : public AnswerRecorder {
public:
    struct Context {
        platform::MainLoop& loop;
        // The answer recordings folder of the current event (made when missing).
        std::function<std::filesystem::path()> recordingsFolder;
        platform::DevicePresence& devices;
        MediaCaptureFactory& capture;
        FFMPEG::Context media;
        std::function<void(const std::string&)> log;
    };

    ~CaptureRecorder() override;

    void start(const std::string& questionId) override;
    bool stop(const std::string& questionId) override;
    std::optional<std::filesystem::path> url() const override { return url_; }
    bool isRecording() const override { return recording_; }
    const std::optional<std::string>& questionId() const { return questionId_; }

    // The question id as one file-name component: ordinary ids stay as they are; an id that
    // had to change (separators, control characters, "..", length) gets a short hash of the
    // original, so two different ids never share a file.
    static std::string answerFileStem(const std::string& questionId);

protected:
    enum class Kind { audio, video };
    CaptureRecorder(Kind kind, Context context);
    // The video recorder's window: shown before, closed after a recording.
    virtual bool showWindow() { return true; }
    virtual void closeWindow() {}

private:
    void ended(std::uint64_t run, const std::string& questionId, const std::filesystem::path& file, bool ok,
               const std::string& error);
    void log(const std::string& line) const
    {
        if (context_.log)
            context_.log(line);
    }

    Kind kind_;
    Context context_;
    std::unique_ptr<MediaCapture> capture_;   // the running recording
    std::uint64_t run_ = 0;                   // its number
    // Recordings asked to finish whose files are not complete yet; their end converts them.
    std::map<std::uint64_t, std::unique_ptr<MediaCapture>> finishing_;
    std::optional<std::filesystem::path> url_;
    std::optional<std::string> questionId_;
    bool recording_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Spoken answers: the microphone into AAC.
class AudioRecorder final : public CaptureRecorder {
public:
    explicit AudioRecorder(Context context) : CaptureRecorder(Kind::audio, std::move(context)) {}
};

// Filmed answers: camera and microphone into H.264 and AAC, with a preview window kept
// above the exam that refuses to close while recording.
class VideoRecorder final : public CaptureRecorder {
public:
    struct Window {
        std::function<bool()> show; // false: the window could not be made
        std::function<void()> close;
    };
    VideoRecorder(Context context, Window window) : CaptureRecorder(Kind::video, std::move(context)), window_(std::move(window)) {}
    // The window asks before it closes: only once the recording is finished.
    bool windowCanClose() const { return !isRecording(); }

protected:
    bool showWindow() override { return !window_.show || window_.show(); }
    void closeWindow() override
    {
        if (window_.close)
            window_.close();
    }

private:
    Window window_;
};

} // namespace veyla
