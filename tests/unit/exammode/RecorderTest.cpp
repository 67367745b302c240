/*
 * Tests the audio and video answer recorders against fakes, with every asynchronous step driven by
 * hand. The fakes are a process runner that keeps each conversion request without running it,
 * switchable device presence, and a capture factory that writes a raw file and logs when each
 * handle is finished and destroyed. Each test builds a recorder through the Recorders fixture and
 * starts and stops captures by question id. It then fires the capture's ended callback, the manual
 * loop and the runner's completion at points it chooses. A conversion appears only after a capture
 * has ended successfully, and onStored reports the converted file under its question.
 */
#include "exammode/CaptureRecorder.h"
#include "model/AppError.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veyla {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Keeps each run request together with its completion instead of launching anything, so a test
// decides when a conversion finishes and how.
class FakeRunner final : public ProcessRunner {
public:
    struct Call {
        std::vector<std::string> arguments;
        Options options;
        Completion completion;
    };
    void run(const fs::path&, const std::vector<std::string>& arguments, const Options& options, Completion completion) override
    {
        calls.push_back({arguments, options, std::move(completion)});
    }
    // Rebuilds the converted file's path from the call's working directory and its last argument,
    // which the tests treat as the output. value() throws when the call set no working directory,
    // and at() throws for an index with no call.
    fs::path output(std::size_t i) const
    {
        return (calls.at(i).options.workingDirectory.value() / calls.at(i).arguments.back()).lexically_normal();
    }
    // Completes call i as a launched process that exited with status 0, which is the result that
    // lets the recorder report the file as stored.
    void succeed(std::size_t i)
    {
        ProcessResult r;
        r.launched = true;
        r.exitStatus = 0;
        calls.at(i).completion(r);
    }
    std::vector<Call> calls;
};

struct FakeDevices final : platform::DevicePresence {
    bool camera = true;
    bool microphone = true;
    bool hasCamera() override { return camera; }
    bool hasMicrophone() override { return microphone; }
};

// Throws the configured failure text as an AppError, or else writes a placeholder raw file and
// records the request. The returned handle writes finish and destruction back into its own entry
// of started, found by index.
class FakeCaptures final : public MediaCaptureFactory {
public:
    struct Started {
        Request request;
        Ended ended;
        bool finished = false;
        bool destroyed = false;
    };
    class Handle final : public MediaCapture {
    public:
        Handle(FakeCaptures& owner, std::size_t index) : owner_(owner), index_(index) {}
        // Destruction is logged apart from finish, so a test can tell a capture that was asked to
        // stop from one the recorder has actually released.
        ~Handle() override { owner_.started[index_].destroyed = true; }
        void finish() override { owner_.started[index_].finished = true; }

    private:
        FakeCaptures& owner_;
        std::size_t index_;
    };
    std::unique_ptr<MediaCapture> start(const Request& request, Ended ended) override
    {
        if (failure)
            throw AppError::custom(*failure);
        // The raw file exists from the moment a capture starts, which gives the later conversion
        // an input.
        test::writeFile(request.output, "raw");
        started.push_back({request, std::move(ended)});
        return std::make_unique<Handle>(*this, started.size() - 1);
    }
    std::optional<std::string> failure;
    // Entries are in the order the captures started, and each handle refers back to its own entry
    // by that position.
    std::deque<Started> started;
};

struct Recorders : ::testing::Test {
    test::ManualLoop loop;
    test::TempDir tmp;
    FakeRunner runner;
    FakeDevices devices;
    FakeCaptures captures;
    std::vector<std::pair<std::string, fs::path>> stored;
    int windowShown = 0;
    int windowClosed = 0;
    bool windowAvailable = true;

    // The answers directory is handed over as a callable, so the recorder asks for it when it
    // needs it. The ffmpeg path is fixed and runs go to the fake runner, so no process is ever
    // started.
    CaptureRecorder::Context context()
    {
        return {loop, [this] { return tmp.path() / "recordingsAnswers"; }, devices, captures,
                FFMPEG::Context{loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, {}};
    }
    // Creates the answers directory before building the recorder. A VideoRecorder also gets a
    // window pair: show counts its calls and returns windowAvailable, and close counts its calls.
    template <class R>
    std::unique_ptr<R> make()
    {
        fs::create_directories(tmp.path() / "recordingsAnswers");
        std::unique_ptr<R> r;
        if constexpr (std::is_same_v<R, VideoRecorder>)
            r = std::make_unique<VideoRecorder>(context(), VideoRecorder::Window{[this] {
                                                                                     ++windowShown;
                                                                                     return windowAvailable;
                                                                                 },
                                                                                 [this] { ++windowClosed; }});
        else
            r = std::make_unique<AudioRecorder>(context());
        // Every stored answer is collected as a (question, file) pair, in the order it is
        // reported.
        r->onStored = [this](const std::string& q, const fs::path& f) { stored.emplace_back(q, f); };
        return r;
    }
};

TEST_F(Recorders, AStoppedRecordingIsConvertedAndStoredUnderItsQuestion)
{
    auto audio = make<AudioRecorder>();
    audio->start("q1");
    // The raw capture is named after the question's stem with "BASE.m4a" appended, inside the
    // answers directory.
    const fs::path raw = tmp.path() / "recordingsAnswers" / "q1BASE.m4a";
    ASSERT_EQ(captures.started.size(), 1u);
    EXPECT_EQ(captures.started[0].request.output, raw);
    EXPECT_FALSE(captures.started[0].request.video);
    EXPECT_EQ(audio->url(), raw);
    EXPECT_TRUE(audio->stop("q1"));
    EXPECT_TRUE(captures.started[0].finished);
    EXPECT_TRUE(runner.calls.empty()) << "converted only once the capture has written its file";
    captures.started[0].ended(true, "");
    // Running the loop lets any work that the ended callback posted take place before the runner
    // is inspected.
    loop.runPending();
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_THAT(runner.calls[0].arguments, testing::Contains("libmp3lame"));
    EXPECT_EQ(runner.output(0), tmp.path() / "recordingsAnswers" / "q1.mp3");
    // The answer is reported only when the conversion completes. By then the capture handle has
    // been destroyed.
    runner.succeed(0);
    EXPECT_THAT(stored, ElementsAre(std::pair{std::string("q1"), tmp.path() / "recordingsAnswers" / "q1.mp3"}));
    EXPECT_TRUE(captures.started[0].destroyed);
}

TEST_F(Recorders, StopActsOnlyOnARunningRecordingOfThatQuestion)
{
    auto audio = make<AudioRecorder>();
    // stop returns true only for a running recording of that same question. A mismatched stop
    // leaves the capture untouched, as the next check shows.
    EXPECT_FALSE(audio->stop("q1")) << "nothing runs";
    audio->start("q1");
    EXPECT_FALSE(audio->stop("q2")) << "another question's recording runs";
    EXPECT_FALSE(captures.started[0].finished);
    EXPECT_TRUE(audio->stop("q1"));
    captures.started[0].ended(true, "");
    // succeed uses calls.at, so this step also requires the successful end to have produced a
    // conversion call.
    runner.succeed(0);
    EXPECT_FALSE(audio->stop("q1")) << "already stopped";
    EXPECT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(stored.size(), 1u);
}

TEST_F(Recorders, ACaptureThatFailsOrEndsByItselfStoresNothing)
{
    auto audio = make<AudioRecorder>();
    audio->start("q1");
    // ended(false, ...) reports a failed capture. The recorder stops counting as recording, and a
    // later stop for the same question returns false.
    captures.started[0].ended(false, "device gone");
    EXPECT_FALSE(audio->isRecording());
    EXPECT_FALSE(audio->stop("q1"));
    audio->start("q2");
    audio->stop("q2");
    // Even after stop asked for the capture to end, an unsuccessful end starts no conversion, so
    // nothing is stored.
    captures.started[1].ended(false, "ffmpeg ended with 1");
    loop.runPending();
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(stored.empty());
}

TEST_F(Recorders, StartingAnotherQuestionHandsInTheRunningOneAndAnotherTakeReplacesTheFile)
{
    auto audio = make<AudioRecorder>();
    audio->start("q1");
    // Starting q2 finishes q1 but keeps q1's handle alive until q1 reports its end. q1 is then
    // converted and stored under its own id.
    audio->start("q2");
    EXPECT_TRUE(captures.started[0].finished);
    EXPECT_FALSE(captures.started[0].destroyed) << "its file is still being written";
    captures.started[0].ended(true, "");
    runner.succeed(0);
    EXPECT_EQ(stored.at(0).first, "q1");

    audio->stop("q2");
    const fs::path raw = tmp.path() / "recordingsAnswers" / "q2BASE.m4a";
    // Puts an earlier take of q2 on disk and makes the next capture start throw. The old file must
    // still be gone, so it is removed before the capture is requested.
    test::writeFile(raw, "old take");
    captures.failure = "stop here";
    EXPECT_THROW(audio->start("q2"), AppError);
    EXPECT_FALSE(fs::exists(raw)) << "a new take of a question starts without the old file";
}

TEST_F(Recorders, MissingDevicesAndWindowFailWithTheirTexts)
{
    struct Case {
        std::string name;
        bool video, camera, microphone, window;
        std::string error;
    };
    const std::vector<Case> cases{
        {"audio without microphone", false, true, false, true, "Microphone is not found!"},
        {"video without camera", true, false, true, true, "Video device not found!"},
        {"video without microphone", true, true, false, true, "Audio device not found!"},
        {"video without window", true, true, true, false, "Unable to setup Window!"},
        {"capture refused", true, true, true, true, "Video device not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devices.camera = c.camera;
        devices.microphone = c.microphone;
        windowAvailable = c.window;
        // Only the "capture refused" case makes the factory throw. Its text is the same one a
        // missing camera gives, so both failures read alike to the user.
        captures.failure = c.name == "capture refused" ? std::optional<std::string>(c.error) : std::nullopt;
        // Reset on each case, so the check below counts only this case's closing of the window.
        windowClosed = 0;
        std::unique_ptr<CaptureRecorder> r;
        if (c.video)
            r = make<VideoRecorder>();
        else
            r = make<AudioRecorder>();
        try {
            r->start("q1");
            ADD_FAILURE() << "started";
        } catch (const AppError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_FALSE(r->isRecording());
        // When the window did open, a failed start must close it exactly once.
        if (c.video && c.window) {
            EXPECT_EQ(windowClosed, 1) << "the window goes with the failure";
        }
    }
    // None of the cases reached a stored capture, because the refused one throws before its
    // request is recorded.
    EXPECT_TRUE(captures.started.empty());
}

TEST_F(Recorders, TheVideoWindowRefusesToCloseWhileRecording)
{
    auto video = make<VideoRecorder>();
    EXPECT_TRUE(video->windowCanClose());
    video->start("v1");
    // A video start shows the window once and requests a video capture named after the question's
    // stem with "BASE.mp4" appended.
    EXPECT_EQ(windowShown, 1);
    EXPECT_TRUE(captures.started[0].request.video);
    EXPECT_EQ(captures.started[0].request.output.filename(), "v1BASE.mp4");
    // The window may not close while a capture is running. It may close before any start and again
    // after stop.
    EXPECT_FALSE(video->windowCanClose());
    video->start("v2"); // v1 is handed in, the window stays for v2
    EXPECT_EQ(windowClosed, 1);
    EXPECT_EQ(windowShown, 2);
    EXPECT_TRUE(captures.started[0].finished);
    video->stop("v2");
    EXPECT_TRUE(video->windowCanClose());
    EXPECT_EQ(windowClosed, 2);
    // The handed-in v1 converts only once its capture reports a successful end. Video is encoded
    // with libx264 into the stem with ".mp4" appended.
    captures.started[0].ended(true, "");
    EXPECT_THAT(runner.calls.at(0).arguments, testing::Contains("libx264"));
    EXPECT_EQ(runner.output(0).filename(), "v1.mp4");
}

TEST_F(Recorders, QuestionIdsBecomeOneSafeFileNameComponent)
{
    EXPECT_EQ(CaptureRecorder::answerFileStem("q1"), "q1");
    EXPECT_EQ(CaptureRecorder::answerFileStem("Frage 3 (ä)"), "Frage 3 (ä)");
    // Hostile ids must still give a stem with no slash and no leading dot that is not empty. The
    // stem must also be short enough that the stem plus "BASE.m4a" fits in 255 bytes.
    for (const std::string& id : std::vector<std::string>{"../../etc/x", "a/b", "a_b/", "..", ".hidden", "", std::string("a\0b", 3),
                                                      std::string(300, 'q')}) {
        const std::string stem = CaptureRecorder::answerFileStem(id);
        EXPECT_EQ(stem.find('/'), std::string::npos) << id;
        EXPECT_NE(stem[0], '.') << id;
        EXPECT_FALSE(stem.empty());
        EXPECT_LE(stem.size() + std::string("BASE.m4a").size(), 255u);
    }
    // "a/b" and "a_b" must not collide, so the mapping cannot be a plain swap of the slash for an
    // underscore.
    EXPECT_NE(CaptureRecorder::answerFileStem("a/b"), CaptureRecorder::answerFileStem("a_b"));

    auto audio = make<AudioRecorder>();
    // An id that tries to climb out of the directory still keeps both the raw file and the
    // converted file directly inside the answers directory.
    audio->start("../../escape");
    EXPECT_EQ(captures.started[0].request.output.parent_path(), tmp.path() / "recordingsAnswers");
    audio->stop("../../escape");
    captures.started[0].ended(true, "");
    EXPECT_EQ(runner.output(0).parent_path(), tmp.path() / "recordingsAnswers");
}

} // namespace
} // namespace veyla
