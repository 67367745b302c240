/*
 * Tests the FFMPEG operations against a FakeRunner that records each launch and starts no process,
 * a ManualLoop that runs queued work and moves its clock only when told, and a TempDir holding
 * real files. Each test starts an operation and checks the recorded executable, argument vector,
 * working directory and time limit. It then resolves the recorded call through finish, with an
 * exit status or a launch error, and checks what reaches the completion callback and what is left
 * on disk. Failures that happen before any launch are delivered through the loop, so those tests
 * call runPending. Frame-video tests advance the clock to release pending waits.
 */
#include "media/FFMPEG.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

using namespace veyla;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Records each command line; the test decides how the child ends.
class FakeRunner final : public ProcessRunner {
public:
    // One recorded launch. The completion is stored, so the test can resolve the launches later
    // and in any order.
    struct Call {
        fs::path executable;
        std::vector<std::string> arguments;
        Options options;
        Completion completion;
    };
    void run(const fs::path& executable, const std::vector<std::string>& arguments, const Options& options,
             Completion completion) override
    {
        // The completion is not called here, so the operation stays pending until the test calls
        // finish.
        calls.push_back({executable, arguments, options, std::move(completion)});
    }
    // Calls the stored completion synchronously; at() throws for an index that was never recorded.
    void finish(size_t i, ProcessResult result) { calls.at(i).completion(result); }
    // The output file (the last argument) as the child, started in its folder, sees it.
    fs::path output(size_t i) const
    {
        // value() throws if the launch had no working directory. lexically_normal resolves the
        // relative name, for example folder tmp/frames plus "../frames.mp4" gives tmp/frames.mp4.
        return (calls.at(i).options.workingDirectory.value() / calls.at(i).arguments.back()).lexically_normal();
    }
    std::vector<Call> calls;
};

// A result for a child that started and exited; these tests treat status 0 as success and anything
// else as failure.
ProcessResult exited(int status)
{
    ProcessResult r;
    r.launched = true;
    r.exitStatus = status;
    return r;
}

struct Fixture : ::testing::Test {
    test::ManualLoop loop;
    FakeRunner runner;
    test::TempDir tmp;
    std::vector<std::string> log;

    // Passing false leaves the executable path empty, which makes every operation fail without
    // launching or logging; the log lambda collects lines into log.
    FFMPEG::Context context(bool withExecutable = true)
    {
        return {loop, runner, withExecutable ? std::optional<fs::path>("/opt/ffmpeg") : std::nullopt,
                [this](const std::string& line) { log.push_back(line); }};
    }
    // The default content is one byte, so the touched files are never empty.
    void touch(const fs::path& p, const std::string& bytes = "x") { test::writeFile(p, bytes); }
    // Encodes a solid 8x8 image as JPEG bytes with OpenCV, so title tests have a decodable picture
    // whose bytes can be compared with its copies.
    static std::string picture()
    {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30)), bytes);
        return std::string(bytes.begin(), bytes.end());
    }
};

using FFMPEGCommand = Fixture;

// Both operations build fixed vectors with names relative to the source folder. Only the MP3 run
// exits 0, so only its callback receives a path.
TEST_F(FFMPEGCommand, AnswerConversionsRunFixedArgumentVectors)
{
    const fs::path src = tmp / "answer.m4a";
    std::optional<fs::path> mp3, mp4;
    FFMPEG::make(context(), src)->toMP3("q7", [&](auto out) { mp3 = out; });
    FFMPEG::make(context(), src)->toH264("q8", [&](auto out) { mp4 = out; });
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0].executable, "/opt/ffmpeg");
    // Names are relative to the folder ffmpeg runs in, so nothing of the event's name reaches it.
    EXPECT_THAT(runner.calls[0].arguments,
                ElementsAre("-nostats", "-loglevel", "0", "-y", "-i", "./answer.m4a", "-c:v", "copy", "-c:a", "libmp3lame", "-q:a",
                            "4", "./q7.mp3"));
    // The H.264 vector re-encodes video with CRF 28 and carries no audio options.
    EXPECT_THAT(runner.calls[1].arguments,
                ElementsAre("-nostats", "-loglevel", "0", "-y", "-i", "./answer.m4a", "-vcodec", "libx264", "-crf", "28", "./q8.mp4"));
    // The working directory is the source's folder, and recording conversions get
    // recordingTimeLimit.
    EXPECT_EQ(runner.calls[0].options.workingDirectory, tmp.path());
    EXPECT_EQ(runner.calls[0].options.timeLimit, platform::seconds(FFMPEG::recordingTimeLimit));
    runner.finish(0, exited(0));
    runner.finish(1, exited(1));
    EXPECT_EQ(mp3, tmp / "q7.mp3");
    EXPECT_EQ(mp4, std::nullopt);
}

TEST_F(FFMPEGCommand, OverlayWritesCanvasSizeAndOffsetAsIntegers)
{
    const fs::path first = tmp / "shots" / "first.png";
    FFMPEG::make(context(), tmp / "web.png")->overlay(1440.7, 900.0, 37.9, first, [](auto) {});
    ASSERT_EQ(runner.calls.size(), 1u);
    const auto& a = runner.calls[0].arguments;
    // Skipping three elements drops "-nostats", "-loglevel" and "0", which are common to every
    // vector.
    EXPECT_THAT(std::vector<std::string>(a.begin() + 3, a.end()),
                ElementsAre("-y", "-f", "lavfi", "-i", "color=c=black:s=1440x900", "-i", "./shots/first.png", "-i", "./web.png",
                            "-filter_complex", "[0:v][1:v]overlay=0:37[color];[2:v]colorkey=0x000000:0.1:0.2[fg];[color][fg]overlay=0:shortest=1",
                            "-c:v", "mjpeg", "-q:v", "2", "./shots/output.jpeg"));
    EXPECT_EQ(runner.calls[0].options.workingDirectory, tmp.path());
    // Picture work gets pictureTimeLimit rather than recordingTimeLimit.
    EXPECT_EQ(runner.calls[0].options.timeLimit, platform::seconds(FFMPEG::pictureTimeLimit));
}

// A NaN width is refused before launch. The callback runs exactly once with no image, and both
// input pictures are deleted.
TEST_F(FFMPEGCommand, OverlayWithImpossibleCanvasFailsWithoutRunningAndCleansUp)
{
    touch(tmp / "web.png");
    touch(tmp / "first.png");
    int calls = 0;
    bool gotImage = true;
    FFMPEG::make(context(), tmp / "web.png")->overlay(std::nan(""), 900, 0, tmp / "first.png", [&](auto image) {
        ++calls;
        gotImage = image.has_value();
    });
    // The refusal is queued on the loop, so the callback fires only once pending work runs.
    loop.runPending();
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(gotImage);
    EXPECT_FALSE(fs::exists(tmp / "web.png"));
    EXPECT_FALSE(fs::exists(tmp / "first.png"));
}

// Each of the six operations reports failure through its callback. The log stays empty, which
// tells a missing executable apart from a launch error.
TEST_F(FFMPEGCommand, MissingExecutableFailsEveryOperationAtOnceWithoutLog)
{
    int failures = 0;
    auto ctx = context(false);
    FFMPEG::make(ctx, tmp / "a.m4a")->toMP3("q", [&](auto out) { failures += !out; });
    FFMPEG::make(ctx, tmp / "a.m4a")->toH264("q", [&](auto out) { failures += !out; });
    FFMPEG::make(ctx, tmp / "a.m4a")->toWAV([&](auto out) { failures += !out; });
    FFMPEG::make(ctx, tmp / "a.jpg")->recompressJPEG(true, [&](auto out) { failures += !out; });
    FFMPEG::make(ctx, tmp / "a.png")->overlay(10, 10, 0, tmp / "b.png", [&](auto out) { failures += !out; });
    fs::create_directories(tmp / "frames");
    // The folder gets one frame, so videoFromFrames reaches the point where it needs the
    // executable.
    touch(tmp / "frames" / "img25.jpg");
    FFMPEG::make(ctx, tmp / "frames")->videoFromFrames([&](auto out) { failures += !out; });
    loop.runPending();
    EXPECT_EQ(failures, 6);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(log.empty());
}

// A result carrying a launchError is logged as "Command Error: " followed by the error text, and
// the callback gets no path.
TEST_F(FFMPEGCommand, LaunchFailureIsLogged)
{
    bool failed = false;
    FFMPEG::make(context(), tmp / "a.m4a")->toMP3("q", [&](auto out) { failed = !out; });
    ProcessResult notStarted;
    notStarted.launchError = "No such file or directory";
    runner.finish(0, notStarted);
    EXPECT_TRUE(failed);
    EXPECT_THAT(log, ElementsAre("Command Error: No such file or directory"));
}

TEST_F(FFMPEGCommand, WavReplacesSourceUnderItsNameAndFailureReportsNothing)
{
    const fs::path src = tmp / "clip.m4a";
    touch(src);
    std::optional<fs::path> result;
    FFMPEG::make(context(), src)->toWAV([&](auto out) { result = out; });
    ASSERT_EQ(runner.calls.size(), 1u);
    const fs::path out = runner.output(0);
    EXPECT_EQ(out.parent_path(), tmp.path());
    EXPECT_EQ(out.extension(), ".wav");
    EXPECT_EQ(out.stem().string().size(), 36u);
    // The fake runner creates no files, so the test writes the output that ffmpeg would have
    // produced.
    touch(out, "RIFF");
    runner.finish(0, exited(0));
    EXPECT_EQ(result, tmp / "clip.wav");
    EXPECT_EQ(test::readFile(tmp / "clip.wav"), "RIFF");
    EXPECT_FALSE(fs::exists(src));

    touch(src);
    bool called = false;
    FFMPEG::make(context(), src)->toWAV([&](auto out) {
        called = true;
        result = out;
    });
    // Calls accumulate across the test, so the second launch is index 1. It exits 1, the callback
    // gets nullopt and the source stays.
    runner.finish(1, exited(1));
    EXPECT_TRUE(called);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(fs::exists(src));
}

// On success the recompressed output replaces the source in place. With true, a copy is also
// written to the folder above the source's folder, with its first ten bytes XORed with
// scrambleByte.
TEST_F(FFMPEGCommand, RecompressionReplacesSourceAndScramblesCopyIntoGrandparent)
{
    fs::create_directories(tmp / "event" / "face1");
    const fs::path src = tmp / "event" / "face1" / "img24.jpg";
    touch(src, "old");
    // The content is longer than ten bytes, so the check shows that only the first ten bytes are
    // scrambled and the rest are unchanged.
    const std::string recompressed = std::string("\xFF\xD8\xFF\xE0", 4) + "0123456789ABC";
    std::optional<fs::path> copy;
    FFMPEG::make(context(), src)->recompressJPEG(true, [&](auto out) { copy = out; });
    touch(runner.output(0), recompressed);
    // Trimming the first three arguments and the last one, the temporary output name, leaves the
    // fixed part: quality 10 on the relative input.
    EXPECT_THAT(std::vector<std::string>(runner.calls[0].arguments.begin() + 3, runner.calls[0].arguments.end() - 1),
                ElementsAre("-y", "-i", "./img24.jpg", "-q:v", "10"));
    EXPECT_EQ(runner.calls[0].options.workingDirectory, tmp / "event" / "face1");
    runner.finish(0, exited(0));
    EXPECT_EQ(test::readFile(src), recompressed);
    ASSERT_EQ(copy, tmp / "event" / "img24.jpg");
    std::string expected = recompressed;
    for (int i = 0; i < 10; ++i)
        expected[i] = static_cast<char>(expected[i] ^ FFMPEG::scrambleByte);
    EXPECT_EQ(test::readFile(*copy), expected);
    // The first entry left in face1 is the source, so the temporary output was renamed rather than
    // left behind.
    EXPECT_EQ(fs::directory_iterator(tmp / "event" / "face1")->path(), src); // no stray output left

    bool called = false;
    // With false, no copy is made and the callback gets nullopt even on success, yet the source is
    // still replaced.
    FFMPEG::make(context(), src)->recompressJPEG(false, [&](auto out) {
        called = true;
        EXPECT_EQ(out, std::nullopt);
    });
    touch(runner.output(1), "new");
    runner.finish(1, exited(0));
    EXPECT_TRUE(called);
    EXPECT_EQ(test::readFile(src), "new");
}

// Input shorter than ten bytes is XORed in full, with no access past its end.
TEST(FFMPEGScramble, ShortInputIsScrambledWhole)
{
    std::string bytes = "abc";
    FFMPEG::scramble(bytes);
    EXPECT_EQ(bytes, std::string({char('a' ^ FFMPEG::scrambleByte), char('b' ^ FFMPEG::scrambleByte), char('c' ^ FFMPEG::scrambleByte)}));
}

// frames is the number of captured images, numbered from img25. stamp adds a TIME_STAMP.jpg title
// picture. rate and first are the expected -framerate and -start_number values.
struct FramesCase {
    int frames;
    bool stamp;
    std::string rate;
    int first;
};

class FramesPreparation : public Fixture, public ::testing::WithParamInterface<FramesCase> {};

// The title picture is removed and copied into the numbers below 25. At rate 1 it fills img20 to
// img24, five frames or five seconds. At rate 5 it fills img0 to img24, 25 frames, again five
// seconds. Without a title, encoding starts at 25. After success the folder is deleted and the
// video sits beside it.
TEST_P(FramesPreparation, ChoosesRateFirstNumberAndTitleCopies)
{
    const auto c = GetParam();
    const fs::path folder = tmp / "Face_cheat_7_1";
    fs::create_directories(folder);
    for (int i = 0; i < c.frames; ++i)
        touch(folder / ("img" + std::to_string(25 + i) + ".jpg"));
    if (c.stamp)
        touch(folder / "TIME_STAMP.jpg", picture());
    std::optional<fs::path> video;
    FFMPEG::make(context(), folder)->videoFromFrames([&](auto out) { video = out; });
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_THAT(std::vector<std::string>(runner.calls[0].arguments.begin() + 3, runner.calls[0].arguments.end()),
                ElementsAre("-y", "-framerate", c.rate, "-start_number", std::to_string(c.first), "-i", "./img%0d.jpg", "-c:v",
                            "libx264", "-crf", "28", "../Face_cheat_7_1.mp4"));
    EXPECT_EQ(runner.calls[0].options.workingDirectory, folder);
    EXPECT_FALSE(fs::exists(folder / "TIME_STAMP.jpg"));
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(fs::exists(folder / ("img" + std::to_string(i) + ".jpg")), i >= c.first) << i;
    if (c.stamp) {
        EXPECT_EQ(test::readFile(folder / "img24.jpg"), picture());
    }
    runner.finish(0, exited(0));
    EXPECT_EQ(video, tmp / "Face_cheat_7_1.mp4");
    EXPECT_FALSE(fs::exists(folder));
}

// The title picture counts as a frame, so 15 captured frames plus it choose the faster rate.
INSTANTIATE_TEST_SUITE_P(Counts, FramesPreparation,
                         ::testing::Values(FramesCase{9, true, "1", 20}, FramesCase{39, true, "5", 0}, FramesCase{15, true, "5", 0},
                                           FramesCase{14, true, "1", 20}, FramesCase{3, false, "1", 25}, FramesCase{40, false, "5", 25}));

// An empty folder calls the no-frames callback synchronously and never the completion. In the
// second part, a directory named img22.jpg blocks one title copy, so the encoder stays unstarted
// after 4 seconds. Once the file exists, it starts within 2 more seconds.
TEST_F(FFMPEGCommand, FramesWaitForMissingTitleCopiesAndEmptyFolderTakesNoFramesPath)
{
    const fs::path folder = tmp / "frames";
    fs::create_directories(folder);
    bool noFrames = false;
    FFMPEG::make(context(), folder)->videoFromFrames([](auto) { FAIL(); }, [&] { noFrames = true; });
    EXPECT_TRUE(noFrames);
    EXPECT_TRUE(runner.calls.empty());

    // A title copy that could not be written holds the encoder back until it appears.
    touch(folder / "img25.jpg");
    touch(folder / "TIME_STAMP.jpg", picture());
    fs::create_directories(folder / "img22.jpg"); // a folder in the way makes that copy fail
    std::optional<fs::path> video;
    FFMPEG::make(context(), folder)->videoFromFrames([&](auto out) { video = out; });
    loop.advanceSeconds(4);
    EXPECT_TRUE(runner.calls.empty());
    fs::remove(folder / "img22.jpg");
    touch(folder / "img22.jpg");
    loop.advanceSeconds(2);
    ASSERT_EQ(runner.calls.size(), 1u);
    // Index 7 is the -start_number value. One frame plus a title gives 20.
    EXPECT_EQ(runner.calls[0].arguments[7], "20");
    runner.finish(0, exited(0));
    EXPECT_EQ(video, tmp / "frames.mp4");
}

// In each case the title is unusable, so encoding starts at 25 with the captured frame only.
// Undecodable or empty titles start at once; a copy that never appears releases the encoder after
// 10 seconds.
TEST_F(FFMPEGCommand, TitleThatCannotBeUsedLeavesTheVideoToTheCapturedFrames)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> spoil;
        double waited; // seconds before ffmpeg starts
    };
    const Case cases[] = {
        {"not a picture", [&](const fs::path& f) { touch(f / "TIME_STAMP.jpg", "not a jpeg"); }, 0},
        {"empty", [&](const fs::path& f) { touch(f / "TIME_STAMP.jpg", ""); }, 0},
        {"a copy never appears",
         [&](const fs::path& f) {
             touch(f / "TIME_STAMP.jpg", picture());
             fs::create_directories(f / "img22.jpg");
         },
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the calls keeps each case's launch at index 0.
        runner.calls.clear();
        const fs::path folder = tmp / c.name;
        fs::create_directories(folder);
        touch(folder / "img25.jpg", picture());
        c.spoil(folder);
        std::optional<fs::path> video;
        FFMPEG::make(context(), folder)->videoFromFrames([&](auto out) { video = out; });
        loop.advanceSeconds(c.waited - 0.5);
        if (c.waited > 0)
            EXPECT_TRUE(runner.calls.empty());
        loop.advanceSeconds(0.5);
        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0].arguments[7], "25");
        runner.finish(0, exited(0));
        EXPECT_EQ(video, tmp / (std::string(c.name) + ".mp4"));
    }
}

// A failed encode reports nullopt and leaves the frames in place, unlike success, which deletes
// the folder.
TEST_F(FFMPEGCommand, FailedVideoKeepsFrames)
{
    const fs::path folder = tmp / "frames";
    fs::create_directories(folder);
    touch(folder / "img25.jpg");
    bool called = false;
    FFMPEG::make(context(), folder)->videoFromFrames([&](auto out) {
        called = true;
        EXPECT_EQ(out, std::nullopt);
    });
    runner.finish(0, exited(1));
    EXPECT_TRUE(called);
    EXPECT_TRUE(fs::exists(folder / "img25.jpg"));
}

} // namespace
