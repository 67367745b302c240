/*
 * Tests how an exam ends, using a fake ending that records each hook call as a string, in order.
 * The fake keeps the callback handed to composeRecordings, so each test decides when the
 * recordings finish composing; only then are the report and the exam files sent. Uploads land in
 * the fake server's list, and accept answers one of them by its index. The manual loop's clock
 * drives the retry delays and the repeated all-sent check. Together the tests cover the order of
 * the ending steps, the one-by-one file chain and its encryption, retries, keeping a refused file,
 * and the rules for "everything sent".
 */
#include "ExamFakes.h"

#include "storage/Cryptography.h"

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

class FakeEnding final : public ExamEnding {
public:
    void publishCompanionEnd() override { calls.push_back("companionEnd"); }
    void markCancellable() override { calls.push_back("cancellable"); }
    void disconnectBroker() override { calls.push_back("broker"); }
    void closeBrowserAndSideWindows() override { calls.push_back("windows"); }
    void showRemoval(const std::string& message) override { calls.push_back("removal:" + message); }
    void showCloseScreen() override { calls.push_back("closeScreen"); }
    void stopMonitors() override { calls.push_back("monitors"); }
    // Stores the completion instead of calling it, so nothing after composing happens until the
    // test calls composed().
    void composeRecordings(std::function<void()> done) override
    {
        calls.push_back("compose");
        composed = std::move(done);
    }
    void setCloseButtonTitle(const std::string& title) override { calls.push_back("title:" + title); }
    void sendingDidFinish() override { calls.push_back("finished"); }
    std::vector<std::string> calls;
    std::function<void()> composed;
};

struct ExamEnd : ::testing::Test, ExamWorld {
    std::unique_ptr<Exam> exam;
    std::shared_ptr<FakeEnding> ending = std::make_shared<FakeEnding>();

    void SetUp() override { setEvent(); }
    void startExam()
    {
        exam = makeExam();
        // The exam must have been started for endExam to run the full ending; an unstarted one
        // finishes at once.
        exam->time = 600;
        exam->examDidStart();
        loop.runPending();
    }
    fs::path userFile(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(tmp / "work");
        writeFile(tmp / "work" / name, bytes);
        // Registers the file as one of the session's user files, so the end-of-exam chain uploads
        // it; the path is returned for the existence checks.
        session.userFiles.push_back(Url::file(tmp / "work" / name));
        return tmp / "work" / name;
    }
    // Answers the upload at this index in the server's list; indexes follow the order in which the
    // uploads were queued, retries included.
    void accept(size_t upload, bool accepted = true) { server.uploads.at(upload).handler(accepted); }
};

TEST_F(ExamEnd, OrderWithoutMessageForCompanionEvent)
{
    setEvent({{"mobile", true}});
    startExam();
    exam->endExam(std::nullopt, ending);
    // For a companion event the companion is told first, and the plain close screen is shown when
    // there is no message.
    EXPECT_THAT(ending->calls, ElementsAre("companionEnd", "cancellable", "broker", "windows", "closeScreen", "monitors", "compose"));
    EXPECT_FALSE(exam->isRunning());
    EXPECT_TRUE(exam->isEnd());
    EXPECT_FALSE(exam->hasCountdown());
    EXPECT_TRUE(server.uploads.empty()); // nothing is sent before the last videos are composed
}

TEST_F(ExamEnd, RemovalShowsMessageAndSkipsCompanionWithoutOne)
{
    startExam();
    exam->endExam("The instructor has REMOVED you from the event!", ending);
    EXPECT_THAT(ending->calls, ElementsAre("cancellable", "broker", "windows", "removal:The instructor has REMOVED you from the event!",
                                           "monitors", "compose"));
}

TEST_F(ExamEnd, UnstartedExamFinishesAtOnce)
{
    exam = makeExam();
    exam->endExam(std::nullopt, ending);
    ending->composed();
    loop.runPending();
    EXPECT_EQ(ending->calls.back(), "finished");
    EXPECT_TRUE(server.uploads.empty());
}

TEST_F(ExamEnd, ReportThenFilesOneByOneEncryptedOnlyOnceAccepted)
{
    const auto answers = userFile("answers.pdf", "pdf bytes");
    const auto sheet = userFile("sheet.xlsx", "xlsx bytes");
    startExam();
    exam->report.excel.push_back(Exam::Report::Excel::make(Exam::Report::CheatingType::program, 1, loop.clock().wallNow(),
                                                           loop.clock().wallNow() + std::chrono::seconds(61), loop.clock().wallNow()));
    exam->endExam(std::nullopt, ending);
    ending->composed();
    loop.runPending();
    EXPECT_EQ(ending->calls.back(), "title:Close Browser");
    ASSERT_EQ(server.uploads.size(), 2u); // the report and the first file, queued together
    EXPECT_EQ(server.uploads[0].fileName, "report.csv");
    EXPECT_EQ(std::get<std::string>(server.uploads[0].data),
              "Cheating type,Cheating attempt,Start Time,End Time,Duration (minutes),Description\n"
              "Program,Cheating attempt 1,9:0:0,9:1:1,1:1,");
    EXPECT_EQ(server.uploads[1].fileName, "answers.pdf");
    EXPECT_EQ(std::get<fs::path>(server.uploads[1].data), answers);

    // A refused file stays plain and is offered again later; the files after it do not wait.
    accept(1, false);
    EXPECT_TRUE(fs::exists(answers));
    EXPECT_FALSE(fs::exists(answers.string() + ".aes"));
    ASSERT_EQ(server.uploads.size(), 3u);
    EXPECT_EQ(server.uploads[2].fileName, "sheet.xlsx");
    accept(2);
    EXPECT_FALSE(fs::exists(sheet));
    EXPECT_TRUE(fs::exists(sheet.string() + ".aes"));
    EXPECT_FALSE(exam->report.isExamFilesSent); // answers.pdf is not there yet
    loop.advanceSeconds(5);
    ASSERT_EQ(server.uploads.size(), 4u);
    EXPECT_EQ(server.uploads[3].fileName, "answers.pdf");
    accept(3);
    EXPECT_FALSE(fs::exists(answers));
    ASSERT_TRUE(fs::exists(answers.string() + ".aes"));
    // The encrypted copy decrypts with the event code back to the original bytes.
    EXPECT_EQ(test::readFile(Cryptography::decryptFile(answers.string() + ".aes", "EVT-CODE-0001")), "pdf bytes");
    EXPECT_TRUE(exam->report.isExamFilesSent);
    EXPECT_EQ(exam->report.keptFilesNotice(), std::nullopt);
    EXPECT_THAT(test::readFile(logger.path()), ::testing::HasSubstr("File encrypted at: " + answers.string() + ".aes"));

    // Without the report and the in-app answers, the close screen keeps waiting.
    loop.advanceSeconds(3);
    EXPECT_NE(ending->calls.back(), "finished");
    // The report is still unanswered, so the periodic check prints a false flag and the close
    // screen stays waiting.
    EXPECT_EQ(printed.back(), "End Exams Bools false true true false");
    accept(0);
    exam->report.isExamAnswersSent = true;
    loop.advanceSeconds(1);
    EXPECT_EQ(ending->calls.back(), "finished");
    EXPECT_EQ(printed.back(), "End Exams Bools true true true true");
    // Once finished, the check stops: five more seconds add no print and no second "finished".
    const auto checks = printed.size();
    loop.advanceSeconds(5);
    EXPECT_EQ(printed.size(), checks);
    EXPECT_EQ(std::count(ending->calls.begin(), ending->calls.end(), "finished"), 1);
}

TEST_F(ExamEnd, FileTheServerAlwaysRefusesIsKeptEncryptedAtHomeAndClosingIsAllowed)
{
    const auto answers = userFile("answers.pdf", "pdf bytes");
    startExam();
    exam->report.isExamAnswersSent = true;
    exam->endExam(std::nullopt, ending);
    ending->composed();
    loop.runPending();
    ASSERT_EQ(server.uploads.size(), 2u);
    accept(0);
    // Refused at 0, 5, 15, 35, 75, 155 and 315 s; the next delay would pass ten minutes.
    size_t answered = 1;
    // Each second, every upload not yet answered is refused, so each retry of the file fails until
    // the chain gives up; 8 uploads are the report plus seven tries.
    for (int second = 0; second < 900; ++second) {
        for (; answered < server.uploads.size(); ++answered) {
            EXPECT_EQ(server.uploads[answered].fileName, "answers.pdf");
            accept(answered, false);
        }
        loop.advanceSeconds(1);
    }
    EXPECT_EQ(server.uploads.size(), 8u);
    // After the last refusal the encrypted file is moved to the event's folder under the home
    // folder, and both the plain file and the encrypted copy in the work folder are removed.
    const fs::path kept = tmp / "home" / "Veyla Exam" / "Physics" / "answers.pdf.aes";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(test::readFile(Cryptography::decryptFile(kept, "EVT-CODE-0001")), "pdf bytes");
    EXPECT_FALSE(fs::exists(answers));
    EXPECT_FALSE(fs::exists(answers.string() + ".aes"));
    EXPECT_THAT(exam->report.keptFiles, ElementsAre(kept));
    EXPECT_EQ(exam->report.keptFilesNotice(), "The server did not accept the exam file answers.pdf. Its encrypted copy is kept in " +
                                                  (tmp / "home" / "Veyla Exam" / "Physics").string() + ".");
    EXPECT_TRUE(exam->report.isExamFilesSent);
    EXPECT_EQ(ending->calls.back(), "finished");
}

TEST_F(ExamEnd, SecondEndDoesNothing)
{
    const auto answers = userFile("answers.pdf", "pdf bytes");
    startExam();
    exam->endExam(std::nullopt, ending);
    // The later ending calls, including one with a removal message, must not compose again or
    // queue a second report or a second file chain.
    exam->endExam("The instructor has REMOVED you from the event!", ending);
    exam->endExam(std::nullopt, ending);
    EXPECT_EQ(std::count(ending->calls.begin(), ending->calls.end(), "compose"), 1);
    EXPECT_EQ(std::count(ending->calls.begin(), ending->calls.end(), "closeScreen"), 1);
    ending->composed();
    loop.runPending();
    ASSERT_EQ(server.uploads.size(), 2u); // one report, one chain of files
    EXPECT_EQ(server.uploads[0].fileName, "report.csv");
    EXPECT_EQ(server.uploads[1].fileName, "answers.pdf");
}

TEST_F(ExamEnd, RefusedReportIsRetriedWithGrowingDelay)
{
    startExam();
    exam->endExam(std::nullopt, ending);
    ending->composed();
    loop.runPending();
    EXPECT_TRUE(exam->report.isExamFilesSent); // no files: sent as soon as the report is queued
    ASSERT_EQ(server.uploads.size(), 1u);
    accept(0, false);
    EXPECT_FALSE(exam->report.isExcelReportSent);
    // The first retry comes exactly 5 s after the refusal and the second 10 s after the next one;
    // once accepted, no more uploads follow.
    loop.advanceSeconds(4.9);
    EXPECT_EQ(server.uploads.size(), 1u);
    loop.advanceSeconds(0.1);
    ASSERT_EQ(server.uploads.size(), 2u);
    EXPECT_EQ(server.uploads[1].fileName, "report.csv");
    accept(1, false);
    loop.advanceSeconds(9.9);
    EXPECT_EQ(server.uploads.size(), 2u);
    loop.advanceSeconds(0.1);
    ASSERT_EQ(server.uploads.size(), 3u);
    accept(2);
    EXPECT_TRUE(exam->report.isExcelReportSent);
    loop.advanceSeconds(600);
    EXPECT_EQ(server.uploads.size(), 3u);
    // The delay for the twentieth attempt is 300 s.
    EXPECT_EQ(Exam::retryDelay(20), platform::seconds(300));
}

TEST_F(ExamEnd, AllSentNeedsEveryFlagNoVideoLeftAndAnswersUnlessWithUrl)
{
    struct Case {
        bool report, files, answers, withURL;
        const char* video; // a file left in the recordings folder
        bool expected;
    };
    // Rows: every flag set; answers missing but with_url set; answers missing without with_url;
    // each other flag missing; an mp4 recording left over; a hidden file and a non-mp4 file, which
    // do not count as videos left.
    const Case cases[] = {
        {true, true, true, false, nullptr, true},   {true, true, false, true, nullptr, true},
        {true, true, false, false, nullptr, false}, {false, true, true, true, nullptr, false},
        {true, false, true, true, nullptr, false},  {true, true, true, true, "Face_cheat_42_1.mp4", false},
        {true, true, true, true, ".hidden.mp4", true}, {true, true, true, true, "notes.jpg", true},
    };
    for (const auto& c : cases) {
        setEvent({{"with_url", c.withURL}});
        exam = makeExam();
        exam->report.isExcelReportSent = c.report;
        exam->report.isExamFilesSent = c.files;
        exam->report.isExamAnswersSent = c.answers;
        const auto recordings = constants.workingFolder("Physics", GlobalConstants::Working::recordings);
        fs::remove_all(recordings);
        fs::create_directories(recordings);
        if (c.video)
            writeFile(recordings / c.video, "v");
        EXPECT_EQ(exam->isAllSent(), c.expected) << c.report << c.files << c.answers << c.withURL << (c.video ? c.video : "");
        EXPECT_EQ(exam->isEverythingSent(), c.expected);
    }
    // Applies to the last case, which was all-sent; a video still being composed makes it false.
    exam->report.videosInProgress = 1; // a split still being composed is not sent yet
    EXPECT_FALSE(exam->isAllSent());

    // An exam address without the flag is still what the browser shows: no answers to wait for.
    setEvent({{"with_url", false}, {"url", "https://exam.example/start"}});
    exam = makeExam();
    exam->report.isExcelReportSent = exam->report.isExamFilesSent = true;
    fs::remove_all(constants.workingFolder("Physics", GlobalConstants::Working::recordings));
    EXPECT_TRUE(exam->isAllSent());
}

} // namespace
