/*
 * Drives the FFMPEG media wrapper against the real ffmpeg and checks its outputs with ffprobe. The
 * RealFFMPEG fixture owns a manual loop, a ChildProcessRunner on that loop, a temporary folder and
 * the log lines the wrapper reports; each test builds inputs with ffmpeg, starts one job through
 * FFMPEG::make(context(), source) and turns the loop until the job's callback sets done. Besides
 * conversions (MP3, H.264, WAV, overlay, in-place JPEG recompression, video from frames), it
 * covers a failing or missing program, percent signs in folder names, a broken title picture, and
 * a hung program killed at the recording time limit through Monitor::Cheating.
 */
#include "../../unit/exam/ExamFakes.h"

#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "monitor/Cheating.h"
#include "storage/ChildProcess.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// Runs a helper program with an argument vector and returns what it wrote to stdout.
std::string capture(std::vector<std::string> argv)
{
    // The first element is the program and the rest its arguments; stderr is discarded, so only
    // stdout comes back.
    const std::string program = argv.front();
    argv.erase(argv.begin());
    ProcessOptions options;
    options.errors = ProcessOptions::Errors::discard;
    return ChildProcess::run(program, argv, options).output;
}

void make(std::vector<std::string> args)
{
    // Prepends the ffmpeg call with no stdin, overwrite and errors-only logging; the result is
    // ignored and the tests check the files instead.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"});
    capture(args);
}

struct Probe {
    std::string codec;
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    double duration = 0;
};

// Reads only the first stream and the container duration; unparsable output or no streams gives an
// all-zero Probe, so bad files fail the value checks rather than throw.
Probe probe(const fs::path& file)
{
    const auto text = capture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate,channels",
                               "-show_entries", "format=duration", "-of", "json", file.string()});
    Probe p;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.contains("streams") || j["streams"].empty())
        return p;
    const auto& s = j["streams"][0];
    p.codec = s.value("codec_name", "");
    p.width = s.value("width", 0);
    p.height = s.value("height", 0);
    // ffprobe's JSON gives sample_rate and duration as strings, hence stoi and stod; "0" stands in
    // when a stream has no rate.
    p.sampleRate = std::stoi(s.value("sample_rate", "0"));
    p.channels = s.value("channels", 0);
    if (j.contains("format") && j["format"].contains("duration"))
        p.duration = std::stod(j["format"]["duration"].get<std::string>());
    return p;
}

struct RealFFMPEG : ::testing::Test {
    test::ManualLoop loop;
    ChildProcessRunner runner{loop};
    test::TempDir tmp;
    std::vector<std::string> log;

    // The executable defaults to the one found on the system; tests pass another path to simulate
    // a failing or missing program, and every log line the wrapper reports lands in log.
    FFMPEG::Context context(std::optional<fs::path> exe = FFMPEG::findExecutable())
    {
        return {loop, runner, exe, [this](const std::string& line) { log.push_back(line); }};
    }
    // Waits up to 60 seconds for done and returns the slot's value, or a default T when the
    // callback left it empty.
    template <class T> T await(std::optional<T>& slot, bool& done)
    {
        EXPECT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
        return slot.value_or(T{});
    }
    // Writes a two-second 440 Hz stereo tone at 44.1 kHz; ffmpeg picks the container from the
    // name's extension.
    fs::path audio(const std::string& name)
    {
        make({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", "-ar", "44100", (tmp / name).string()});
        return tmp / name;
    }
    // One frame of ffmpeg's test pattern, or a solid colour when one is given; the extension sets
    // the format, so this also writes PNG files.
    void jpeg(const fs::path& out, const std::string& size, const std::string& color = "")
    {
        make({"-f", "lavfi", "-i", color.empty() ? "testsrc=size=" + size + ":rate=1" : "color=c=" + color + ":s=" + size, "-frames:v", "1",
              out.string()});
    }
};

TEST_F(RealFFMPEG, ExecutableIsFound)
{
    ASSERT_TRUE(FFMPEG::findExecutable().has_value());
}

TEST_F(RealFFMPEG, SpokenAnswerBecomesMp3AndRecordingIsKept)
{
    const auto src = audio("answer.m4a");
    std::optional<fs::path> out;
    bool done = false;
    // The job names its output after the given title, q12.mp3, next to the source, and the source
    // must survive.
    FFMPEG::make(context(), src)->toMP3("q12", [&](auto r) { out = r, done = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
    ASSERT_EQ(out, tmp / "q12.mp3");
    const auto p = probe(*out);
    EXPECT_EQ(p.codec, "mp3");
    EXPECT_NEAR(p.duration, 2.0, 0.2);
    EXPECT_TRUE(fs::exists(src));
}

TEST_F(RealFFMPEG, FilmedAnswerBecomesH264)
{
    // A two-second 320x240 motion-JPEG film gives the H.264 conversion a different codec to start
    // from.
    make({"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10", "-c:v", "mjpeg", (tmp / "film.mov").string()});
    std::optional<fs::path> out;
    bool done = false;
    FFMPEG::make(context(), tmp / "film.mov")->toH264("q3", [&](auto r) { out = r, done = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
    ASSERT_EQ(out, tmp / "q3.mp4");
    const auto p = probe(*out);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_NEAR(p.duration, 2.0, 0.2);
}

TEST_F(RealFFMPEG, RecordingBecomes8kMonoWavUnderItsOwnName)
{
    const auto src = audio("clip.m4a");
    std::optional<fs::path> out;
    bool done = false;
    // The WAV takes the source's own name; afterwards the source is deleted, so the folder holds
    // the WAV alone.
    FFMPEG::make(context(), src)->toWAV([&](auto r) { out = r, done = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
    ASSERT_EQ(out, tmp / "clip.wav");
    const auto p = probe(*out);
    EXPECT_EQ(p.codec, "pcm_s16le");
    EXPECT_EQ(p.sampleRate, 8000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_NEAR(p.duration, 2.0, 0.1);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST_F(RealFFMPEG, OverlayGivesCanvasSizedImageAndDeletesInputs)
{
    fs::create_directories(tmp / "shots");
    jpeg(tmp / "shots" / "screen.png", "200x100");
    jpeg(tmp / "web.png", "400x300", "black");
    std::optional<cv::Mat> image;
    bool done = false;
    // The result comes back as a decoded image of the 400x300 canvas; removal of both inputs is
    // polled because it need not be done when the callback runs.
    FFMPEG::make(context(), tmp / "web.png")->overlay(400, 300, 50, tmp / "shots" / "screen.png", [&](auto r) { image = r, done = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->cols, 400);
    EXPECT_EQ(image->rows, 300);
    EXPECT_TRUE(loop.waitUntil([&] { return fs::is_empty(tmp / "shots") && !fs::exists(tmp / "web.png"); }));
}

TEST_F(RealFFMPEG, JpegRecompressionInPlaceWithAndWithoutScrambledCopy)
{
    fs::create_directories(tmp / "face1");
    // Each round writes a fresh 640x480 picture under the same name, so both variants start from
    // equal input.
    for (bool scrambled : {false, true}) {
        const fs::path src = tmp / "face1" / "img24.jpg";
        jpeg(src, "640x480");
        const auto before = fs::file_size(src);
        std::optional<fs::path> out;
        bool done = false;
        FFMPEG::make(context(), src)->recompressJPEG(scrambled, [&](auto r) { out = r, done = true; });
        ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
        const auto p = probe(src);
        EXPECT_EQ(p.codec, "mjpeg");
        EXPECT_EQ(p.width, 640);
        // The picture is rewritten in place, smaller, and no second file is left in its folder.
        EXPECT_LT(fs::file_size(src), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "face1"), fs::directory_iterator()), 1);
        if (!scrambled) {
            // Without scrambling the callback reports no copy.
            EXPECT_EQ(out, std::nullopt);
            continue;
        }
        // The scrambled copy goes one folder up from the picture, under the same file name.
        ASSERT_EQ(out, tmp / "img24.jpg");
        std::string restored = test::readFile(*out);
        // The copy must not start with the JPEG start marker; scrambling it again must give back
        // exactly the recompressed picture.
        EXPECT_NE(restored.substr(0, 2), "\xFF\xD8");
        FFMPEG::scramble(restored);
        EXPECT_EQ(restored, test::readFile(src));
    }
}

TEST_F(RealFFMPEG, FramesBecomeH264VideoOpenedByTitlePicture)
{
    const fs::path folder = tmp / "Face_cheat_42_1";
    fs::create_directories(folder);
    // Ten frames, img25 to img34, plus a black TIME_STAMP title picture.
    for (int i = 25; i < 35; ++i)
        jpeg(folder / ("img" + std::to_string(i) + ".jpg"), "900x506");
    jpeg(folder / "TIME_STAMP.jpg", "900x506", "black");
    std::optional<fs::path> out;
    bool done = false;
    FFMPEG::make(context(), folder)->videoFromFrames([&](auto r) { out = r, done = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(out, tmp / "Face_cheat_42_1.mp4");
    const auto p = probe(*out);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.width, 900);
    EXPECT_EQ(p.height, 506);
    EXPECT_NEAR(p.duration, 15.0, 0.5); // 5 title copies + 10 frames at 1 per second
    // The frames folder is removed once the video is made, and the video takes the folder's name.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RealFFMPEG, FailingOrMissingProgramFailsAndKeepsSource)
{
    const auto src = audio("clip.m4a");
    struct Case {
        fs::path exe;
        bool logged;
    };
    // /bin/false runs and fails without a log line; a path with no program behind it gives one
    // "Command Error: " line. Both end with no output and the source kept.
    for (const auto& c : {Case{"/bin/false", false}, Case{tmp / "no-ffmpeg", true}}) {
        log.clear();
        // out starts non-empty, so the nullopt check proves the callback ran and reported no
        // result.
        std::optional<fs::path> out = fs::path("unset");
        bool done = false;
        FFMPEG::make(context(c.exe), src)->toWAV([&](auto r) { out = r, done = true; });
        ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60))) << c.exe;
        EXPECT_EQ(out, std::nullopt) << c.exe;
        EXPECT_TRUE(fs::exists(src));
        EXPECT_EQ(log.size(), c.logged ? 1u : 0u) << c.exe;
        if (c.logged) {
            EXPECT_THAT(log[0], ::testing::StartsWith("Command Error: "));
        }
    }
}

TEST_F(RealFFMPEG, PercentSignsInFolderNamesReachNoPattern)
{
    // Event names become folder names; ffmpeg would read "%" in them as an image pattern.
    for (const std::string event : {"Quiz 100%", "Week %d 100%s %%"}) {
        SCOPED_TRACE(event);
        const fs::path frames = tmp / event / "recordings" / "Face_cheat_7_1";
        fs::create_directories(frames);
        for (int i = 25; i < 28; ++i)
            jpeg(frames / ("img" + std::to_string(i) + ".jpg"), "320x240");
        jpeg(frames / "TIME_STAMP.jpg", "320x240", "black");
        std::optional<fs::path> video;
        bool done = false;
        FFMPEG::make(context(), frames)->videoFromFrames([&](auto r) { video = r, done = true; });
        ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(120)));
        ASSERT_EQ(video, tmp / event / "recordings" / "Face_cheat_7_1.mp4");
        // The scrambled copy lands in the event folder, the parent of "screen", and the picture
        // keeps its width after recompression.
        EXPECT_NEAR(probe(*video).duration, 8.0, 0.5); // 5 title copies + 3 frames

        const fs::path picture = tmp / event / "screen" / "img25.jpg";
        fs::create_directories(picture.parent_path());
        jpeg(picture, "320x240");
        std::optional<fs::path> copy;
        done = false;
        FFMPEG::make(context(), picture)->recompressJPEG(true, [&](auto r) { copy = r, done = true; });
        ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(60)));
        EXPECT_EQ(copy, tmp / event / "img25.jpg");
        EXPECT_EQ(probe(picture).width, 320);
    }
    // Neither event name may make any job report an error.
    EXPECT_TRUE(log.empty());
}

TEST_F(RealFFMPEG, UnreadableTitlePictureLeavesTheCapturedFrames)
{
    const fs::path folder = tmp / "Face_cheat_42_2";
    fs::create_directories(folder);
    for (int i = 25; i < 29; ++i)
        jpeg(folder / ("img" + std::to_string(i) + ".jpg"), "320x240");
    // A title picture that is not an image: the video is still made from the four frames alone, 4
    // seconds rather than 5 title copies + 4.
    test::writeFile(folder / "TIME_STAMP.jpg", "half a picture");
    std::optional<fs::path> out;
    bool done = false;
    FFMPEG::make(context(), folder)->videoFromFrames([&](auto r) { out = r, done = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(out, tmp / "Face_cheat_42_2.mp4");
    EXPECT_NEAR(probe(*out).duration, 4.0, 0.5);
}

TEST_F(RealFFMPEG, HungProgramIsKilledAtTheTimeLimitAndTheSplitCountComesDown)
{
    const fs::path hung = tmp / "ffmpeg";
    // A fake ffmpeg that only sleeps, made executable so the runner starts it and it never exits
    // by itself.
    test::writeFile(hung, "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(hung, fs::perms::owner_all);

    test::ExamWorld world;
    world.setEvent();
    auto exam = world.makeExam();
    // The monitor's media factory builds jobs that run the hung script in place of ffmpeg.
    Monitor::Context context{loop, world.session, world.constants, world.logger, world.server, *exam,
                             [&](const fs::path& source) { return FFMPEG::make(this->context(hung), source); }};
    Monitor::Cheating face(context, ExamReport::CheatingType::visual);
    face.startCheating();
    // A frame is written where the split expects its next picture, so ending the split starts a
    // video.
    jpeg(*face.currentImagePath(), "320x240");
    face.endSplit();
    EXPECT_EQ(exam->report.videosInProgress, 1);
    ASSERT_TRUE(loop.waitUntil([&] { return runner.running() == 1; }));
    // One second short of the limit the job is still counted; the final second makes the runner
    // kill it, the count drops to 0, nothing is uploaded and no process is left.
    loop.advanceSeconds(FFMPEG::recordingTimeLimit - 1);
    loop.runPending();
    EXPECT_EQ(exam->report.videosInProgress, 1);
    loop.advanceSeconds(1);
    ASSERT_TRUE(loop.waitUntil([&] { return exam->report.videosInProgress == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(world.server.uploads.empty());
    ASSERT_TRUE(loop.waitUntil([&] { return runner.running() == 0; }, std::chrono::seconds(30)));
}

} // namespace
