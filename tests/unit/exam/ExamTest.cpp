/*
 * Unit tests of Exam's start handshake, start retries, countdown, added time, reset and the start
 * guard, run against ExamWorld's fakes. A start sends one request to FakeServer, and the test
 * answers it by calling the stored StartAnswer. The test then runs or advances the manual loop, so
 * every timer step is explicit. Start completions land in results as either nothing or the error
 * text. The delegate's status list shows what would be displayed at each step. A parameterised
 * suite maps start answers to outcomes; the other tests follow the countdown minute by minute.
 */
#include "ExamFakes.h"

#include "app/StartGuard.h"
#include "storage/Cryptography.h"

#include <gmock/gmock.h>

#include <limits>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Test comes before ExamWorld, and the exam member is destroyed before both bases, so it never
// outlives the callbacks it captured.
struct ExamTest : ::testing::Test, ExamWorld {
    std::unique_ptr<Exam> exam;
    std::vector<std::optional<std::string>> results; // start completions: nothing or the error text

    void SetUp() override
    {
        setEvent();
        exam = makeExam();
    }
    void start()
    {
        // Turns the optional AppError into its text, so results compare directly with expected
        // strings.
        exam->start([this](std::optional<AppError> e) { results.push_back(e ? std::optional<std::string>(e->text()) : std::nullopt); });
    }
    // Replies to the latest start request; the retry tests pass nullopt for a transport failure.
    void answer(const std::optional<Json>& a) { server.starts.back()(a); }
    void startWithMinutes(int minutes)
    {
        start();
        answer(Json{{"remaining_time", minutes}});
        // Lets queued work run, so the exam is running before the test goes on.
        loop.runPending();
    }
};

// error holds the expected completion text, or nullopt when the start should succeed; withURL sets
// the event's with_url flag.
struct StartCase {
    const char* name;
    Json answer;
    bool withURL;
    std::optional<std::string> error;
};

class StartAnswers : public ExamTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartAnswers, DecideOutcome)
{
    const auto& c = GetParam();
    // with_url decides whether the answer must carry a usable url.
    setEvent({{"with_url", c.withURL}});
    start();
    ASSERT_EQ(server.starts.size(), 1u);
    // The status shows as soon as the request leaves, before any answer.
    EXPECT_THAT(delegate->statuses, ElementsAre("Starting Exam..."));
    answer(c.answer);
    loop.runPending();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.error);
    EXPECT_EQ(exam->isRunning(), !c.error);
    // Only a successful start reports the student event and marks the report for sending.
    EXPECT_EQ(server.studentEvents, c.error ? 0 : 1);
    EXPECT_EQ(exam->report.isNeedToSend, !c.error);
    if (!c.error) {
        // Every successful case answers 90 minutes, which becomes 90 * 60 = 5400 seconds for both
        // the remaining and the total time.
        EXPECT_EQ(exam->time, 5400);
        EXPECT_EQ(exam->examTime, 5400);
        EXPECT_TRUE(exam->hasCountdown());
        EXPECT_EQ(delegate->statuses.back(), "Remaining time: 90 minutes");
    }
}

const std::string unknownTime = "Unable to start the exam. Remaining time is unknown!";
const std::string unknownError = "Unable to start the exam. Unknown Error!";
const std::string noUrl = "Unable to start the exam. `url` is empty!";

// The name field becomes the test name through the last argument. "FAILED", "failed" and "Failed"
// all count as failures, and wrong_student fails even when a time is given. An unknown status with
// a valid time starts normally.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartAnswers,
    ::testing::Values(StartCase{"minutes", {{"remaining_time", 90}}, false, std::nullopt},
                      StartCase{"notObject", Json("started"), false, "Unable to start the exam. Response isn't valid format!"},
                      StartCase{"missingTime", Json::object(), false, unknownTime},
                      StartCase{"timeAsText", {{"remaining_time", "90"}}, false, unknownTime},
                      // Minutes whose seconds do not fit in 64 bits.
                      StartCase{"hugeTime", {{"remaining_time", std::numeric_limits<std::int64_t>::max() / 60 + 1}}, false, unknownTime},
                      StartCase{"hugeNegativeTime", {{"remaining_time", std::numeric_limits<std::int64_t>::min() / 60 - 1}}, false,
                                unknownTime},
                      StartCase{"wrongStudent", {{"status", "FAILED"}, {"cause", "wrong_student"}, {"remaining_time", 90}}, false,
                                "Cannot start exam. Wrong student!"},
                      StartCase{"numericCause", {{"status", "failed"}, {"cause", 5}}, false, unknownError},
                      StartCase{"noCause", {{"status", "Failed"}}, false, unknownError},
                      StartCase{"otherStatus", {{"status", "whatever"}, {"remaining_time", 90}}, false, std::nullopt},
                      StartCase{"urlNo", {{"url", "NO"}, {"remaining_time", 90}}, true, noUrl},
                      StartCase{"urlMissing", {{"remaining_time", 90}}, true, noUrl},
                      StartCase{"urlInvalid", {{"url", "not an address"}, {"remaining_time", 90}}, true, noUrl},
                      StartCase{"urlGiven", {{"url", "https://quiz.example/attempt"}, {"remaining_time", 90}}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExamTest, UrlFromStartAnswerBecomesTheExamPage)
{
    setEvent({{"with_url", true}});
    start();
    answer(Json{{"url", "https://quiz.example/attempt"}, {"remaining_time", 5}});
    // The url is set on the session's event straight from the answer, with no loop work run.
    ASSERT_TRUE(session.event().url);
    EXPECT_EQ(session.event().url->absoluteString(), "https://quiz.example/attempt");
}

TEST_F(ExamTest, TransportFailureRetriesAfterFiveSecondCountWhileReachable)
{
    start();
    // With a route available, a transport failure counts down five seconds, updating the status
    // once a second.
    answer(std::nullopt);
    EXPECT_EQ(delegate->statuses.back(), "Unable to start Exam!\nRetry in 5 seconds");
    for (int left = 4; left >= 1; --left) {
        loop.advanceSeconds(1);
        EXPECT_EQ(delegate->statuses.back(), "Unable to start Exam!\nRetry in " + std::to_string(left) + " seconds");
    }
    // Still one request after four seconds; the fifth second sends the retry and shows the
    // starting status again.
    EXPECT_EQ(server.starts.size(), 1u);
    loop.advanceSeconds(1);
    ASSERT_EQ(server.starts.size(), 2u);
    EXPECT_EQ(delegate->statuses.back(), "Starting Exam...");
    // A failed attempt reports nothing; the completion waits for a start that succeeds.
    EXPECT_TRUE(results.empty());
    answer(Json{{"remaining_time", 3}});
    // 3 minutes is 180 s, so ten more seconds neither end the exam nor send another request.
    loop.advanceSeconds(10);
    EXPECT_EQ(server.starts.size(), 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);
}

TEST_F(ExamTest, TransportFailureWithoutRouteWaitsForIt)
{
    // With no route, a connection message replaces the countdown; 30 seconds pass with no retry.
    reachable = false;
    start();
    answer(std::nullopt);
    EXPECT_EQ(delegate->statuses.back(), "Internet connection not available!");
    loop.advanceSeconds(30);
    EXPECT_EQ(server.starts.size(), 1u);
    reachable = true;
    // One second after the route comes back, the request goes out.
    loop.advanceSeconds(1);
    EXPECT_EQ(server.starts.size(), 2u);
    // After the retry the waiting stops, so no third request follows.
    loop.advanceSeconds(10);
    EXPECT_EQ(server.starts.size(), 2u);
    EXPECT_TRUE(results.empty());
}

TEST_F(ExamTest, CountdownMarksPlayEachSoundOnceAndEndAtZero)
{
    // 6 minutes is 360 s. After one tick 300 s remain, which plays the five-minute sound and, with
    // the default recording_type "1", starts one screen recording.
    startWithMinutes(6);
    EXPECT_EQ(delegate->statuses.back(), "Remaining time: 6 minutes");
    loop.advanceSeconds(60);
    EXPECT_EQ(exam->time, 300);
    EXPECT_THAT(sounds.played, ElementsAre("5min_alert"));
    EXPECT_EQ(screenRecordings, 1);
    // 180 s later 120 s remain and the submit sound plays.
    loop.advanceSeconds(180);
    EXPECT_THAT(sounds.played, ElementsAre("5min_alert", "submit"));
    loop.advanceSeconds(60);
    EXPECT_EQ(delegate->statuses.back(), "Remaining time: 1 minute");
    EXPECT_EQ(delegate->timeEnded, 0);
    // The last minute reaches 0: the delegate hears once that time ended, and the countdown stops.
    loop.advanceSeconds(60);
    EXPECT_EQ(delegate->timeEnded, 1);
    EXPECT_EQ(delegate->statuses.back(), "Time out");
    EXPECT_FALSE(exam->hasCountdown());
    // Ten more minutes change nothing: each mark fired once and time stays at zero.
    loop.advanceSeconds(600);
    EXPECT_EQ(exam->time, 0);
    EXPECT_EQ(delegate->timeEnded, 1);
    EXPECT_THAT(sounds.played, ElementsAre("5min_alert", "submit"));
    EXPECT_EQ(screenRecordings, 1);
}

TEST_F(ExamTest, FiveMinuteMarkStartsNoRecordingUnlessLastFiveMinutes)
{
    // recording_type "2" keeps the sound at the five-minute mark but skips the screen recording.
    setEvent({{"recording_type", "2"}});
    startWithMinutes(6);
    loop.advanceSeconds(60);
    EXPECT_THAT(sounds.played, ElementsAre("5min_alert"));
    EXPECT_EQ(screenRecordings, 0);
}

TEST_F(ExamTest, RemainingTimeText)
{
    struct Case {
        std::optional<std::int64_t> time;
        std::string text;
    };
    // Seconds round down to whole minutes: 59 s reads 0 minutes and 119 s reads 1 minute. Exactly
    // one minute is singular, and missing, zero or negative time reads Time out.
    for (const auto& c : {Case{std::nullopt, "Time out"}, Case{0, "Time out"}, Case{-5, "Time out"}, Case{59, "Remaining time: 0 minutes"},
                          Case{60, "Remaining time: 1 minute"}, Case{119, "Remaining time: 1 minute"}, Case{120, "Remaining time: 2 minutes"},
                          Case{5400, "Remaining time: 90 minutes"}}) {
        exam->time = c.time;
        // -1 in a failure message stands for the nullopt case.
        EXPECT_EQ(exam->remainingTimeText(), c.text) << c.time.value_or(-1);
    }
}

TEST_F(ExamTest, StartingTwiceKeepsOneCountdownAndMarksReportBothTimes)
{
    exam->time = 600;
    // Calling examDidStart directly skips the server handshake; 600 s were set beforehand.
    exam->examDidStart();
    exam->report.isNeedToSend = false;
    exam->examDidStart();
    EXPECT_TRUE(exam->report.isNeedToSend);
    // The second call marks the report again but sends no second student event and starts no
    // second countdown: 60 s take off 60, not 120.
    EXPECT_EQ(server.studentEvents, 1);
    loop.advanceSeconds(60);
    EXPECT_EQ(exam->time, 540);
}

TEST_F(ExamTest, QuizLaunchRunsWithoutCountdownOrStatus)
{
    // Event type 3 makes the exam run with no time, no countdown and no status, even after two
    // minutes.
    session.eventType = 3;
    exam->examDidStart();
    loop.advanceSeconds(120);
    EXPECT_TRUE(exam->isRunning());
    EXPECT_FALSE(exam->hasCountdown());
    EXPECT_EQ(exam->time, std::nullopt);
    EXPECT_TRUE(delegate->statuses.empty());
}

TEST_F(ExamTest, AddedTimeRestartsCountdown)
{
    exam->examDidStart(); // running, remaining time not known yet
    // Time was unknown, so the added 600 s become both the remaining and the total time, and the
    // countdown starts.
    exam->addTime(600);
    EXPECT_EQ(exam->time, 600);
    EXPECT_EQ(exam->examTime, 600);
    EXPECT_TRUE(exam->hasCountdown());
    loop.advanceSeconds(59);
    exam->addTime(60); // the minute starts over
    loop.advanceSeconds(59);
    // 59 + 59 s passed with no tick, because the restart at the second call moved the next tick to
    // 60 s after it; then 660 drops to 600.
    EXPECT_EQ(exam->time, 660);
    loop.advanceSeconds(1);
    EXPECT_EQ(exam->time, 600);
    EXPECT_EQ(exam->examTime, 660);
}

TEST_F(ExamTest, AddedTimeCountsOnlyWhileTheExamRuns)
{
    exam->addTime(600); // before the start
    EXPECT_EQ(exam->time, std::nullopt);
    EXPECT_FALSE(exam->hasCountdown());

    startWithMinutes(10);
    exam->addTime(std::numeric_limits<std::int64_t>::max()); // saturates instead of wrapping
    EXPECT_EQ(exam->time, std::numeric_limits<std::int64_t>::max());
    // Adding the most negative value clamps at 0 instead of going below it.
    exam->addTime(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(exam->time, 0);

    // QuietEnding makes the end do nothing visible; running the loop finishes the ending work.
    exam->endExam(std::nullopt, std::make_shared<QuietEnding>());
    loop.runPending();
    const auto statuses = delegate->statuses.size();
    exam->addTime(600); // after the end: no countdown starts again
    loop.advanceSeconds(120);
    EXPECT_EQ(exam->time, 0);
    EXPECT_FALSE(exam->hasCountdown());
    // No new status appeared, which shows the countdown did not restart.
    EXPECT_EQ(delegate->statuses.size(), statuses);
}

TEST_F(ExamTest, TimeThatIsNoWholeMinuteStillEndsAndWarns)
{
    startWithMinutes(3);
    exam->addTime(-30); // 150 s left
    // Ticks stay one minute apart, 150 to 90 s. The two-minute mark is passed between ticks and
    // still plays submit; the five-minute mark was never reached.
    loop.advanceSeconds(60);
    EXPECT_EQ(exam->time, 90);
    EXPECT_THAT(sounds.played, ElementsAre("submit"));
    // 90 to 30 to 0: the last tick stops at zero and ends the time once.
    loop.advanceSeconds(120);
    EXPECT_EQ(exam->time, 0);
    EXPECT_EQ(delegate->timeEnded, 1);
    EXPECT_FALSE(exam->hasCountdown());

    exam->addTime(-600); // taking more time than is left ends at once
    EXPECT_EQ(exam->time, 0);
}

TEST_F(ExamTest, ResetClearsSessionButKeepsSentFlags)
{
    startWithMinutes(10);
    exam->report.excel.push_back({});
    exam->report.isExcelReportSent = true;
    exam->report.isExamAnswersSent = true;
    exam->report.isExamFilesSent = true;
    // reset clears the run, the times, the countdown, the excel rows and the files-sent flag, but
    // keeps the excel-report and answers-sent flags.
    exam->reset();
    EXPECT_FALSE(exam->isRunning());
    EXPECT_FALSE(exam->isEnd());
    EXPECT_EQ(exam->time, std::nullopt);
    EXPECT_EQ(exam->examTime, std::nullopt);
    EXPECT_FALSE(exam->hasCountdown());
    EXPECT_FALSE(exam->report.isNeedToSend);
    EXPECT_FALSE(exam->report.isExamFilesSent);
    EXPECT_TRUE(exam->report.excel.empty());
    EXPECT_TRUE(exam->report.isExcelReportSent);
    EXPECT_TRUE(exam->report.isExamAnswersSent);
}

TEST_F(ExamTest, StartGuardReadsTheSession)
{
    // Before a start the guard returns nothing; once the exam runs it returns the examRunning
    // error.
    EXPECT_FALSE(StartGuard::check(*exam));
    startWithMinutes(10);
    ASSERT_TRUE(StartGuard::check(*exam));
    EXPECT_EQ(StartGuard::check(*exam)->text(), StartGuard::examRunning);
}

} // namespace
