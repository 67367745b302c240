/*
 * Drives Monitor::Camera through a fake event loop, camera source and face counter, plus a
 * FaceMatcher whose comparison is a counting lambda. Tests cover face monitoring during the exam
 * and face verification before it. make() builds a fresh exam, context and camera, start() also
 * begins monitoring and feeds one frame, and ticks() sets the face count and advances the loop one
 * second at a time. Episodes of trouble write pictures into a numbered face folder under the
 * recordings folder, send the first picture to the fake evidence service and end as a row of the
 * exam report. CameraCheckTest reuses the fixture to drive startSession and verifyFace in 0.3
 * second steps.
 */
#include "MonitorFakes.h"

#include "face/FaceMatcher.h"
#include "media/FFMPEG.h"
#include "monitor/Camera.h"
#include "monitor/MonitorRoster.h"
#include "monitor/Pictures.h"

#include <gmock/gmock.h>

#include <opencv2/imgcodecs.hpp>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// ExamWorld supplies loop, session, constants, logger and server, and the members below are the
// fakes handed to the camera and its services.
struct CameraTest : ::testing::Test, ExamWorld {
    Runner runner;
    Source source;
    Faces faces;
    Window window;
    Evidence evidence;
    DeviceWaivers waivers;
    // matches sets the verdict of every comparison and comparisons counts them, so tests can force
    // failures and see how often the camera compares.
    bool matches = true;
    int comparisons = 0;
    // The reference face is read from the session on each call, so the image make() stores in
    // session.faceImage is what gets compared.
    FaceMatcher matcher{loop, [this] { return session.faceImage; }, [this](const Image&, const Image&) {
                            ++comparisons;
                            return Json{{"score", 0.5}, {"match", matches}};
                        }};
    std::unique_ptr<Exam> exam;
    std::unique_ptr<Monitor::Context> context;
    std::unique_ptr<Monitor::Camera> camera;

    // Fails the test unless startMonitoring made the cheating timer valid, then delivers one
    // 640x480 frame so the first tick has a picture.
    void start(Json event = Json::object())
    {
        make(event);
        camera->startMonitoring();
        ASSERT_TRUE(camera->cheatingTimer.isValid());
        frame();
    }
    void make(Json event = Json::object())
    {
        // The old camera is destroyed before the exam and context it was built on are replaced.
        camera.reset();
        setEvent(event);
        // A plain gray reference face gives the matcher something to compare with.
        session.faceImage = Image(8, 8, CV_8UC3, cv::Scalar::all(90));
        exam = makeExam();
        // Recorders are made through FFMPEG with the fake runner, so recording commands land in
        // runner.calls and runner.finishAll completes them.
        context.reset(new Monitor::Context{loop, session, constants, logger, server, *exam, [this](const fs::path& s) {
                                               return FFMPEG::make({loop, runner, fs::path("/usr/bin/ffmpeg"), {}}, s);
                                           }});
        camera = std::make_unique<Monitor::Camera>(*context, source, Monitor::Camera::Services{faces, matcher, evidence, window, waivers});
    }
    void frame(int width = 640, int height = 480)
    {
        // Every byte is 120. Width is widened to size_t before multiplying so the product is
        // computed in size_t, not int.
        auto f = std::make_shared<platform::CameraFrame>();
        f->width = width;
        f->height = height;
        f->bgra.assign(static_cast<size_t>(width) * height * 4, 120);
        source.handler(f);
    }
    // Sets how many faces the fake sees, then runs n one-second ticks.
    void ticks(int n, size_t faceCount)
    {
        faces.count = faceCount;
        for (int i = 0; i < n; ++i)
            loop.advanceSeconds(1);
    }
    // Episodes are numbered from 1 inside the recordings folder of the Physics exam.
    fs::path episode(int n = 1) { return constants.workingFolder("Physics", GlobalConstants::Working::recordings) / ("face" + std::to_string(n)); }
    int images(int n = 1)
    {
        int count = 0;
        std::error_code ec;
        // The error_code form makes a missing folder count as zero images instead of throwing, and
        // rfind at position 0 tests for the "img" prefix.
        for (fs::directory_iterator it(episode(n), ec), end; !ec && it != end; ++it)
            count += it->path().filename().string().rfind("img", 0) == 0;
        return count;
    }
};

} // namespace

TEST_F(CameraTest, MissingFaceWarnsOpensAnEpisodeUploadsItsFirstPictureAndThreeGoodTicksCloseIt)
{
    start();
    // Nine faceless ticks warn once but open no episode yet.
    ticks(9, 0);
    EXPECT_THAT(window.warnings, ElementsAre(MonitorWindow::focusOnExam)); // at the sixth tick
    EXPECT_FALSE(camera->isCheatRecordStarted);
    // The tenth faceless tick opens the episode and writes img25 and a TIME_STAMP picture into
    // face1.
    ticks(1, 0);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    EXPECT_TRUE(fs::exists(episode() / "img25.jpg"));
    EXPECT_TRUE(fs::exists(episode() / "TIME_STAMP.jpg"));
    // At width 900 the frame's height works out to 900*480/640 = 675 before the even-height rule.
    const cv::Mat evidencePicture = cv::imread((episode() / "img25.jpg").string());
    EXPECT_EQ(evidencePicture.cols, 900);
    EXPECT_EQ(evidencePicture.rows, 674); // 675 is odd with no fraction: one down

    runner.finishAll(); // the scrambled copy of the first picture
    ASSERT_EQ(evidence.faces.size(), 1u);
    EXPECT_FALSE(evidence.faces[0].faceCheating);
    EXPECT_FALSE(evidence.faces[0].multipleFaces);
    EXPECT_EQ(evidence.faces[0].file.parent_path(), episode().parent_path());
    // Accepting the upload deletes the local copy.
    evidence.faces[0].handler(true);
    EXPECT_FALSE(fs::exists(evidence.faces[0].file));

    // The next faceless tick gives the episode its description.
    ticks(1, 0);
    EXPECT_EQ(camera->faceCheatingDesc, "No person and no face detected");
    ticks(2, 1); // two good ticks are still recorded
    EXPECT_TRUE(camera->isCheatRecordStarted);
    // img25 plus one picture for each of the three later ticks makes four.
    EXPECT_EQ(images(), 4);
    // The third good tick in a row closes the episode and writes one report row carrying its
    // description.
    ticks(1, 1);
    EXPECT_FALSE(camera->isCheatRecordStarted);
    ASSERT_EQ(exam->report.excel.size(), 1u);
    EXPECT_EQ(exam->report.excel[0].desc, "No person and no face detected");
    EXPECT_EQ(evidence.faces.size(), 1u); // only the first picture of an episode goes up
}

TEST_F(CameraTest, ARefusedFirstPictureStaysOnDiskUntilAccepted)
{
    start();
    ticks(10, 0);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    runner.finishAll();
    ASSERT_EQ(evidence.faces.size(), 1u);
    // A refused upload keeps the file until a later accepted answer deletes it.
    evidence.faces[0].handler(false);
    EXPECT_TRUE(fs::exists(evidence.faces[0].file));
    evidence.faces[0].handler(true);
    EXPECT_FALSE(fs::exists(evidence.faces[0].file));
}

TEST_F(CameraTest, WarningsAndRemovalByKindOfTrouble)
{
    // Whether the event asks to remove a student when no person is seen, the face count, the
    // expected warning ids in order, and the expected number of removals.
    struct Case {
        bool removePerson;
        size_t faces;
        std::vector<int> warnings;
        int removals;
    };
    const Case cases[] = {
        {false, 0, {MonitorWindow::focusOnExam}, 0},
        {true, 0, {MonitorWindow::keepFaceInView, MonitorWindow::focusOnExam}, 1},
        {true, 2, {MonitorWindow::focusOnExam}, 0}, // several faces never remove
    };
    // 25 ticks are enough for an episode to open in each case, which the loop also checks.
    for (const auto& c : cases) {
        // A fresh Window drops the warnings and removals of the previous case.
        window = Window();
        start({{"remove_if_no_person", c.removePerson}});
        ticks(25, c.faces);
        EXPECT_EQ(window.warnings, c.warnings) << c.removePerson << " " << c.faces;
        EXPECT_EQ(window.removals, c.removals) << c.removePerson << " " << c.faces;
        EXPECT_TRUE(camera->isCheatRecordStarted);
        camera.reset();
    }
    // Off the dashboard nobody is warned or removed.
    window = Window();
    window.dashboard = false;
    start({{"remove_if_no_person", true}});
    ticks(25, 0);
    EXPECT_TRUE(window.warnings.empty());
    EXPECT_EQ(window.removals, 0);
}

TEST_F(CameraTest, NineFailedComparisonsWarnOnceAndTheTenthOpensAnEpisodeAtOnce)
{
    start();
    matches = false;
    // Outside an episode the camera compares on every second tick, so 18 ticks give nine failed
    // comparisons, each kept in facesMatched.
    ticks(18, 1);
    EXPECT_EQ(comparisons, 9); // every second tick
    EXPECT_EQ(camera->facesMatched.size(), 9u);
    EXPECT_FALSE(camera->isCheatRecordStarted);
    EXPECT_THAT(window.warnings, ElementsAre(MonitorWindow::focusOnExam));
    // The tenth failure opens the episode on that very tick, without the run of ticks a missing
    // face needs.
    ticks(1, 1);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    runner.finishAll();
    ASSERT_EQ(evidence.faces.size(), 1u);
    // The uploaded first picture is flagged as a face-match problem.
    EXPECT_TRUE(evidence.faces[0].faceCheating);
    ticks(1, 1);
    EXPECT_EQ(camera->faceCheatingDesc, "Face not Matched");
    EXPECT_EQ(comparisons, 11); // every tick while recording

    // A match ends the run of failures and the next three good ticks close the episode.
    matches = true;
    // The first match clears facesMatched and counts as the first of three good ticks.
    ticks(3, 1);
    EXPECT_FALSE(camera->isCheatRecordStarted);
    ASSERT_EQ(exam->report.excel.size(), 1u);
    EXPECT_EQ(exam->report.excel[0].desc, "Face not Matched");
    EXPECT_TRUE(camera->facesMatched.empty());
}

TEST_F(CameraTest, BadTicksAfterAGoodOneInsideAnEpisodeAreGraced)
{
    start();
    // Ten two-face ticks open the episode, and the single-face tick after them is still pictured,
    // giving two images.
    ticks(10, 2);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    ticks(1, 1);
    EXPECT_EQ(images(), 2);
    ticks(9, 2); // the grace count climbs to 10000
    EXPECT_EQ(images(), 2);
    // Only the tenth bad tick after the good one is pictured again; the nine before it were
    // graced.
    ticks(1, 2);
    EXPECT_EQ(images(), 3);
    // The good frame in between did not name the episode; the crowded one after it did.
    EXPECT_EQ(camera->faceCheatingDesc, "Multiple faces detected");
}

TEST_F(CameraTest, ALongEpisodeSplitsEvery180SecondsAndGoesOnWithPicture25)
{
    start();
    ticks(10, 0);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    runner.finishAll();
    // Runner calls from here on come from the 180 ticks that follow.
    const size_t before = runner.calls.size();
    ticks(180, 0);
    ASSERT_GT(runner.calls.size(), before);
    // The split's output, resolved against the folder the runner ran in, is Face_cheat_42_1.mp4 in
    // the recordings folder.
    EXPECT_EQ((runner.folders[before] / runner.calls[before].first.back()).lexically_normal(),
              constants.workingFolder("Physics", GlobalConstants::Working::recordings) / "Face_cheat_42_1.mp4");
    // After the split the episode folder starts again at img25 and the episode stays open.
    ticks(1, 0);
    EXPECT_TRUE(fs::exists(episode() / "img25.jpg"));
    EXPECT_FALSE(fs::exists(episode() / "img24.jpg"));
    EXPECT_TRUE(camera->isCheatRecordStarted);
}

TEST_F(CameraTest, StreamSendsOneBlackPlaceholderForABrokenCameraThenRealPictures)
{
    start();
    // Streaming follows context->values.stream; turning it off at the end stops the timer by the
    // next second.
    context->values.stream = true;
    auto broken = std::make_shared<platform::CameraFrame>(); // a frame without pixels
    // A frame without pixels stands for a broken camera.
    source.handler(broken);
    camera->startStreaming();
    ASSERT_TRUE(camera->streamingTimer.isValid());
    loop.advanceSeconds(1);
    runner.finishAll();
    ASSERT_EQ(evidence.cameras.size(), 1u);
    // Three more seconds on the same broken frame send no second placeholder.
    loop.advanceSeconds(3);
    runner.finishAll();
    EXPECT_EQ(evidence.cameras.size(), 1u);
    // Once a real frame arrives, the next second uploads it.
    frame();
    loop.advanceSeconds(1);
    runner.finishAll();
    ASSERT_EQ(evidence.cameras.size(), 2u);
    EXPECT_TRUE(fs::exists(evidence.cameras[1].file));
    evidence.cameras[1].handler(false); // stream pictures go whatever the answer
    EXPECT_FALSE(fs::exists(evidence.cameras[1].file));

    context->values.stream = false;
    loop.advanceSeconds(1);
    EXPECT_FALSE(camera->streamingTimer.isValid());
}

TEST_F(CameraTest, StartSwitchesMonitorsByEventAndAWaivedCameraStillRunsWithoutChecks)
{
    // The camera is then rebuilt on a fresh source with the camera waived.
    start({{"face_rec", true}, {"recording_type", "2"}, {"proctor_method_int", 1}});
    camera.reset();
    source = Source();
    waivers.camera = true;
    camera = std::make_unique<Monitor::Camera>(*context, source, Monitor::Camera::Services{faces, matcher, evidence, window, waivers});
    // A microphone that opens at once and does nothing else, enough to build Monitor::Capture.
    struct Mic final : platform::MicrophoneSource {
        OpenResult open(std::string&) override { return OpenResult::opened; }
        void setBufferHandler(BufferHandler) override {}
        void startRunning() override {}
        void stopRunning() override {}
        bool isRunning() const override { return false; }
    } micDevice;
    Monitor::Capture microphone(*context, micDevice);
    Monitor::MonitorStream stream(*context, [] { return std::nullopt; }, [] { return nullptr; });
    int program = 0, screen = 0;
    // Only the second and fourth callbacks count calls; the first returns false and the others are
    // empty.
    MonitorRoster roster(*camera, microphone, stream,
                         {[] { return false; }, [&] { ++program; }, {}, [&] { ++screen; }, {}});
    // One second after Monitor::start the program and screen callbacks have each run once.
    Monitor::start(*context, roster);
    loop.advanceSeconds(1);
    EXPECT_EQ(program, 1);
    EXPECT_EQ(screen, 1);
    EXPECT_TRUE(source.running);      // the camera runs for the stream
    EXPECT_FALSE(camera->cheatingTimer.isValid()); // but no face check
    frame();
    // 30 faceless seconds neither open an episode nor warn, as the waived camera runs no face
    // check.
    ticks(30, 0);
    EXPECT_FALSE(camera->isCheatRecordStarted);
    EXPECT_TRUE(window.warnings.empty());
}

TEST(Pictures, EvenHeightRule)
{
    struct Case {
        int w, h, expected;
    };
    // Traced: 900*900/1440 = 562.5 gives 562, 900*768/1024 = 675 gives 674, 900*631/1000 = 567.9
    // gives 568, and 640x480 is 675 again; every result is even.
    for (const Case& c : {Case{1440, 900, 562}, Case{1024, 768, 674}, Case{1000, 631, 568}, Case{640, 480, 674}})
        EXPECT_EQ(pictures::evenHeight(900, c.w, c.h), c.expected) << c.w << "x" << c.h;
    // 631 rows by 1000 columns scaled to 900 columns gives 568 rows, matching the third case.
    const Image scaled = pictures::scaledToWidth(Image(631, 1000, CV_8UC3, cv::Scalar::all(50)), 900);
    EXPECT_EQ(scaled.size(), cv::Size(900, 568));
}

TEST_F(CameraTest, StoppingClosesTheEpisodeWithItsDescriptionAndTheNextEpisodeStartsItsOwnRecording)
{
    start();
    // Eleven two-face ticks open the episode, and stop() closes it at once with the multiple-faces
    // description in the report.
    ticks(11, 2);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    camera->stop();
    EXPECT_FALSE(camera->isCheatRecordStarted);
    ASSERT_EQ(exam->report.excel.size(), 1u);
    EXPECT_EQ(exam->report.excel[0].desc, "Multiple faces detected");

    loop.advanceSeconds(600); // a long pause must not count as a running recording
    // After a restart the cheating timer is valid within half a second.
    camera->startMonitoring();
    loop.advanceSeconds(0.5);
    ASSERT_TRUE(camera->cheatingTimer.isValid());
    frame();
    // The second episode goes to the face2 folder and starts again at img25.
    ticks(10, 0);
    ASSERT_TRUE(camera->isCheatRecordStarted);
    EXPECT_TRUE(fs::exists(episode(2) / "img25.jpg"));
    ticks(1, 0);
    EXPECT_TRUE(fs::exists(episode(2) / "img26.jpg")); // no split right after the start
}

TEST_F(CameraTest, ACameraThatStopsMidExamIsNotJudgedOnItsLastFrameAndIsStartedAgain)
{
    start();
    source.running = false; // the device went away; its last frame stays behind
    // Two ticks on a stopped source leave noFaceCount at 0 and do not restart it yet.
    ticks(2, 0);
    EXPECT_EQ(context->values.noFaceCount, 0); // the stale frame was not judged
    EXPECT_FALSE(source.running);
    ticks(1, 0);
    EXPECT_TRUE(source.running); // started again two seconds later
    ticks(12, 0);
    EXPECT_TRUE(camera->isCheatRecordStarted); // and judged again once it runs
}

namespace {

using Status = Monitor::Camera::FaceVerificationStatus;

// The camera test before the exam: start the camera, then verify the face.
struct CameraCheckTest : CameraTest {
    // statuses collects what startSession reports, and verdicts what verifyFace reports.
    std::vector<Status> statuses;
    std::vector<Status> verdicts;
    Monitor::Camera::StatusHandler recordStatus() { return [this](Status s) { statuses.push_back(s); }; }
    // Starts the session, expects a single done status after one 0.3 second step, and hands that
    // status to verifyFace.
    void verify()
    {
        camera->startSession(recordStatus());
        loop.advanceSeconds(0.3);
        ASSERT_EQ(statuses, std::vector<Status>{Status::done});
        camera->verifyFace(statuses.back(), [this](Status s) { verdicts.push_back(s); });
    }
};

} // namespace

TEST_F(CameraCheckTest, FourthMatchPassesAndStopsTheCamera)
{
    make();
    verify();
    EXPECT_TRUE(camera->canOn);
    EXPECT_TRUE(source.running);
    frame();
    // With every comparison matching, the first three steps after the frame give no verdict.
    for (int tick = 1; tick <= 3; ++tick)
        loop.advanceSeconds(0.3);
    EXPECT_TRUE(verdicts.empty()); // three matches are not enough
    // The fourth step passes, stops the source and leaves isOn false.
    loop.advanceSeconds(0.3);
    EXPECT_EQ(verdicts, std::vector<Status>{Status::done});
    EXPECT_FALSE(source.running);
    EXPECT_FALSE(camera->isOn);
    // Twenty more seconds bring no second verdict and no more comparisons, so exactly four were
    // made.
    loop.advanceSeconds(20);
    EXPECT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(comparisons, 4);
}

TEST_F(CameraCheckTest, WithoutMatchesItFailsOnTheThirtyFourthTickOnce)
{
    // Faces seen, the matcher's verdict, whether any frame arrives, and the verdict expected on
    // the 34th step.
    struct Case {
        const char* name;
        size_t faces;
        bool matches;
        bool frames;
        Status verdict;
    };
    for (const Case& c : {Case{"face not matched", 1, false, true, Status::failed}, Case{"two faces", 2, true, true, Status::failed},
                          Case{"nobody", 0, true, true, Status::failed}, Case{"no frame ever", 1, true, false, Status::notWorking}}) {
        SCOPED_TRACE(c.name);
        verdicts.clear();
        statuses.clear();
        make();
        faces.count = c.faces;
        matches = c.matches;
        verify();
        if (c.frames)
            frame();
        // 33 steps of 0.3 seconds give no verdict; the 34th gives exactly one and the source is
        // stopped. It is failed when frames came and notWorking when none ever did.
        loop.advanceSeconds(33 * 0.3);
        EXPECT_TRUE(verdicts.empty());
        loop.advanceSeconds(0.3);
        EXPECT_EQ(verdicts, std::vector<Status>{c.verdict});
        EXPECT_FALSE(source.running);
        loop.advanceSeconds(5);
        EXPECT_EQ(verdicts.size(), 1u);
    }
}

TEST_F(CameraCheckTest, ACameraThatCannotOpenIsNotWorkingAndOtherStatusesPassThrough)
{
    // Each way the source can fail to open is reported by startSession as notWorking.
    for (auto result : {platform::CameraSource::OpenResult::noDevice, platform::CameraSource::OpenResult::failed,
                        platform::CameraSource::OpenResult::cannotAddInput}) {
        statuses.clear();
        source = Source{};
        source.result = result;
        make();
        camera->startSession(recordStatus());
        loop.advanceSeconds(1);
        EXPECT_EQ(statuses, std::vector<Status>{Status::notWorking});
    }
    // Given a status other than done, verifyFace passes it straight back as the verdict, and the
    // final zero count shows no comparison was made.
    for (Status s : {Status::notWorking, Status::noCamera, Status::denied, Status::failed}) {
        verdicts.clear();
        camera->verifyFace(s, [this](Status v) { verdicts.push_back(v); });
        loop.advanceSeconds(15);
        EXPECT_EQ(verdicts, std::vector<Status>{s});
    }
    EXPECT_EQ(comparisons, 0);
}

TEST_F(CameraCheckTest, AStoppedSessionStartsAgainAndAnEndedExamReportsNothing)
{
    make();
    verify();
    frame();
    // Four matching steps pass the check and stop the source, as in the fourth-match test.
    loop.advanceSeconds(4 * 0.3);
    ASSERT_FALSE(source.running);
    statuses.clear();
    camera->startSession(recordStatus()); // the student runs the test again
    EXPECT_TRUE(source.running);
    loop.advanceSeconds(0.3);
    EXPECT_EQ(statuses, std::vector<Status>{Status::done});

    statuses.clear();
    // After the exam has ended, startSession reports no status and the camera stays off.
    exam->endExam(std::nullopt, std::make_shared<QuietEnding>());
    camera->startSession(recordStatus());
    loop.advanceSeconds(1);
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(camera->isOn);
}

TEST_F(CameraCheckTest, StatusTexts)
{
    // statusText gives a first line and an optional second line, with none for done; rawValue
    // gives the single text of a status.
    const auto failed = Monitor::Camera::statusText(Status::failed);
    EXPECT_EQ(failed.text, "Face verification failed. Please try again.");
    EXPECT_EQ(failed.secondLine, "You can continue without a camera by selecting 'No CAM'.");
    EXPECT_EQ(Monitor::Camera::statusText(Status::notWorking).secondLine, "Go back and select 'No CAM' to continue without a camera.");
    EXPECT_EQ(Monitor::Camera::statusText(Status::noCamera).text, "No camera detected \xE2\x80\x94 you can request access without one.");
    EXPECT_FALSE(Monitor::Camera::statusText(Status::done).secondLine);
    EXPECT_EQ(Monitor::Camera::rawValue(Status::wait), "Preparing face verification...");
    EXPECT_EQ(Monitor::Camera::rawValue(Status::denied), "Camera access is required to continue.");
}
