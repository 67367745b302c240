#include "MonitorFakes.h"

#include "media/FFMPEG.h"
#include "monitor/Microhone.h"

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Mic final : public platform::MicrophoneSource {
public:
    OpenResult open(std::string& error) override
    {
        error = "busy";
        return result;
    }
    void setBufferHandler(BufferHandler h) override { handler = std::move(h); }
    void startRunning() override { running = true; }
    void stopRunning() override { running = false; }
    bool isRunning() const override { return running; }
    OpenResult result = OpenResult::opened;
    BufferHandler handler;
    bool running = false;
};

struct MicrophoneTest : ::testing::Test, ExamWorld {
    static constexpr int samples = 128; // 8 buffers a window, 16 ms each
    Runner runner;
    Mic source;
    Evidence evidence;
    DeviceWaivers waivers;
    std::unique_ptr<Exam> exam;
    std::unique_ptr<Monitor::Context> context;
    std::unique_ptr<Monitor::Microhone> microphone;

    void SetUp() override
    {
        setEvent();
        exam = makeExam();
        context.reset(new Monitor::Context{loop, session, constants, logger, server, *exam, [this](const fs::path& s) {
                                               return FFMPEG::make({loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, s);
                                           }});
        microphone = std::make_unique<Monitor::Microhone>(*context, source, evidence, waivers);
        exam->start([](std::optional<AppError>) {});
        server.starts.back()(Json{{"remaining_time", 600}});
        loop.runPending();
        ASSERT_TRUE(exam->isRunning());
        microphone->startSession({}, {});
        ASSERT_TRUE(source.running);
    }
    // Buffers whose level (|average| - |peak|) is `level`, arriving in real time.
    void feed(float level, int windows)
    {
        for (int i = 0; i < windows * 8; ++i) {
            auto b = std::make_shared<platform::AudioBuffer>();
            b->samples.assign(samples, i);
            b->peakPower = -10;
            b->averagePower = -10 - level;
            source.handler(b);
            loop.advance(16ms);
        }
    }
    // The quiet room: levels around 1.0 give the baseline 1.0.
    void baseline()
    {
        for (int i = 0; i < 15; ++i) {
            feed(0.5f, 1);
            feed(1.5f, 1);
        }
        ASSERT_EQ(microphone->maximumThresholdLevel, 1.0f);
    }
    fs::path folder(int attempt) { return constants.workingFolder("Physics", GlobalConstants::Working::recordings) / ("mic" + std::to_string(attempt)); }
};

} // namespace

TEST_F(MicrophoneTest, LoudStretchOpensAnEpisodeWhoseFinalClipIsSentAndConfirmedIntoARow)
{
    feed(5.0f, 29);
    EXPECT_FALSE(microphone->maximumThresholdLevel); // no baseline, no episode before 30 windows
    EXPECT_FALSE(microphone->isCheatRecordStarted);
    microphone->thresholdList.clear();
    microphone->bufferList.clear();
    baseline();
    feed(0.5f, 40);
    EXPECT_FALSE(microphone->isCheatRecordStarted);
    EXPECT_LE(microphone->bufferList.size(), 200u); // trimmed while quiet
    EXPECT_LE(microphone->thresholdList.size(), 10u);

    feed(3.0f, 3);
    ASSERT_TRUE(microphone->isCheatRecordStarted);
    feed(3.0f, 40); // about five seconds of noise
    EXPECT_TRUE(microphone->lastRecord);
    feed(0.2f, 80); // ten seconds of quiet: five after the last loud stretch the clip is written
    EXPECT_FALSE(microphone->isCheatRecordStarted);
    const fs::path clip = folder(1) / "Audio_cheat_EVT-CODE-0001_1.wav";
    ASSERT_TRUE(fs::exists(clip));
    ASSERT_EQ(runner.calls.size(), 1u); // the conversion to 16-bit
    runner.finishAll();
    ASSERT_EQ(evidence.audio.size(), 1u);
    EXPECT_EQ(evidence.audio[0].file, clip);

    evidence.audio[0].answer(Json{{"status", "success"}}); // no verdict: the file stays, no row
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_TRUE(exam->report.excel.empty());
    evidence.audio[0].answer(Json{{"saved_voice", true}});
    EXPECT_FALSE(fs::exists(clip));
    ASSERT_EQ(exam->report.excel.size(), 1u);
    EXPECT_EQ(exam->report.excel[0].type, ExamReport::CheatingType::audio);
    EXPECT_EQ(exam->report.excel[0].attempt, 1);
}

TEST_F(MicrophoneTest, LongEpisodeSendsNumberedIntermediateClipsWithoutRows)
{
    baseline();
    feed(3.0f, 10); // the first ten windows after the baseline decide
    ASSERT_TRUE(microphone->isCheatRecordStarted);
    feed(3.0f, 8 * 60); // a bit over a minute of noise
    runner.finishAll();
    ASSERT_GE(evidence.audio.size(), 1u);
    EXPECT_EQ(evidence.audio[0].file.filename(), "Audio_cheat_EVT-CODE-0001_1.wav");
    feed(3.0f, 35);
    runner.finishAll();
    ASSERT_GE(evidence.audio.size(), 2u);
    EXPECT_EQ(evidence.audio[1].file.filename(), "Audio_cheat_EVT-CODE-0001_12.wav");
    EXPECT_TRUE(fs::exists(evidence.audio[0].file)); // still waiting for its answer
    for (auto& a : evidence.audio)
        a.answer(Json{{"saved_voice", true}});
    EXPECT_TRUE(exam->report.excel.empty());
    EXPECT_TRUE(microphone->isCheatRecordStarted);

    microphone->stop(); // the end of the exam writes the final clip
    runner.finishAll();
    evidence.audio.back().answer(Json{{"saved_voice", true}});
    ASSERT_EQ(exam->report.excel.size(), 1u);
}

TEST_F(MicrophoneTest, WaivedMicrophoneOpensNothingAndKeepsItsListsBounded)
{
    baseline();
    waivers.microphone = true;
    feed(3.0f, 200);
    EXPECT_FALSE(microphone->isCheatRecordStarted);
    EXPECT_LE(microphone->bufferList.size(), Monitor::Microhone::keptBuffers);
    EXPECT_LE(microphone->thresholdList.size(), 10u);
    EXPECT_TRUE(evidence.audio.empty());
}

TEST_F(MicrophoneTest, MicrophoneTestVerdictByLevel)
{
    struct Case {
        float level;
        std::optional<float> result;
        std::optional<std::string> error;
        double before; // seconds until the verdict at most
    };
    for (const Case& c : {Case{3.0f, 3.0f, std::nullopt, 0.7}, Case{2.0f, 2.0f, std::nullopt, 10.3},
                          Case{0.5f, std::nullopt, "Your Mic is not working", 10.3}}) {
        source.running = false;
        std::optional<float> level;
        std::optional<std::string> error;
        bool done = false;
        microphone->testMicrophone([&](std::optional<float> l, std::optional<AppError> e) {
            done = true;
            level = l;
            if (e)
                error = e->text();
        });
        feed(c.level, 1);
        loop.advanceSeconds(c.before - 0.128);
        EXPECT_TRUE(done) << c.level;
        EXPECT_EQ(level, c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(source.running);
    }
    Mic broken;
    broken.result = platform::MicrophoneSource::OpenResult::failed;
    Monitor::Microhone other(*context, broken, evidence, waivers);
    std::optional<std::string> error;
    other.testMicrophone([&](std::optional<float>, std::optional<AppError> e) { error = e ? e->text() : ""; });
    EXPECT_EQ(error, "Unable to turn on mic: busy");
}
