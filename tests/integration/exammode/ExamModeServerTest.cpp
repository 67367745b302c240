/*
 * Checks the in-app exam mode against a real development server through the ServerExamMode
 * fixture. The exam data starts the page, answers go up once per round with the latest value per
 * question, and a failed upload is repeated with the same records. Uploaded file names arrive
 * unaltered. Rounds the server did not accept survive in an evidence spool and are sent at the
 * next start, and the page's files come from the installed resources. Each test builds a fresh
 * server and fixture, posts messages as the page would, pushes an upload with round(), and reads
 * back what the server stored.
 */
#include "ExamModeWorld.h"

#include "evidence/EarlierEvidence.h"
#include "evidence/EvidenceSpool.h"
#include "exammode/PageCall.h"
#include "model/PageResources.h"
#include "storage/GlobalConstants.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace veyla;
using namespace veyla::test;

namespace {

// Path of the answer upload; the tests count and read the requests made to it.
const char* submit = "examination/pc_submit_answers2/";

TEST(ExamModeAgainstServer, TheExamDataStartsThePageAndAnswersArriveOnceWithTheLatestValue)
{
    DevServer server({ServerExamMode::events(), {}});
    ServerExamMode w(server);
    // By now, the constructor's startExamInPage has produced exactly one script.
    ASSERT_EQ(w.scripts.size(), 1u);
    EXPECT_THAT(w.scripts[0], testing::StartsWith("startExam({"));
    EXPECT_THAT(w.scripts[0], testing::HasSubstr("\"record_video\""));
    // The exam data request carries the joined event's code.
    EXPECT_EQ(server.requests("examination/api/pc_exam_data/").at(0).params.at("event_code"), "TRIAL-EXAM");

    // q4 is sent twice, and only its second value is uploaded.
    w.message(ExamMode::studentAnswers, {{"questionId", "q4"}, {"studentAnswer", "two"}, {"questionType", "text"}});
    w.message(ExamMode::studentAnswers, {{"questionId", "q4"}, {"studentAnswer", "seven, it's odd"}, {"questionType", "text"}});
    w.message(ExamMode::studentAnswers, {{"questionId", "q2"}, {"studentAnswer", {"2", "7"}}, {"questionType", "mcq"}});
    ASSERT_TRUE(w.round(0));
    const auto request = server.lastRequest(submit);
    ASSERT_TRUE(request);
    EXPECT_THAT(request->body, testing::HasSubstr("Content-Disposition: form-data; name=\"answers\"\r\n\r\n["));
    EXPECT_EQ(request->params.at("eventCode"), "TRIAL-EXAM");
    EXPECT_EQ(request->params.at("classId"), "1");
    EXPECT_EQ(request->params.at("studentId"), std::to_string(w.session.event().studentCode));
    const auto answers = nlohmann::json::parse(request->params.at("answers"));
    // Two questions give two records, and the order is not the order of arrival: q2, sent last,
    // comes first.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["questionId"], "q2");
    EXPECT_EQ(answers[0]["answer"], nlohmann::json({"2", "7"}));
    EXPECT_EQ(answers[1]["answer"], "seven, it's odd");
    EXPECT_EQ(server.answers().size(), 1u);
    EXPECT_TRUE(w.mode->pendingAnswers().empty());
}

TEST(ExamModeAgainstServer, ANonJsonReplyIsFollowedByTheSameRecordsAndTheEndWaitsForSuccess)
{
    DevServer server({ServerExamMode::events(), {}});
    ServerExamMode w(server);
    // The argument 1 limits the non-JSON reply to one submit, so round 0 fails and round 1
    // succeeds.
    server.answerNonJson(submit, 1);
    w.message(ExamMode::studentAnswers, {{"questionId", "q3"}, {"studentAnswer", "true"}, {"questionType", "bool"}});
    // With the exam ended, the close screen waits on answersSent, which only an accepted upload
    // increments.
    w.examEnded = true;
    ASSERT_TRUE(w.round(0));
    EXPECT_EQ(w.answersSent, 0) << "the close screen keeps waiting";
    ASSERT_TRUE(w.round(1));
    EXPECT_EQ(w.answersSent, 1);
    const auto requests = server.requests(submit);
    ASSERT_EQ(requests.size(), 2u);
    // The retry carries the same answers field, byte for byte.
    EXPECT_EQ(requests[1].params.at("answers"), requests[0].params.at("answers"));
}

TEST(ExamModeAgainstServer, AFileNamedWithAnApostropheArrivesUnderItsFileKey)
{
    DevServer server({ServerExamMode::events(), {}});
    ServerExamMode w(server);
    // A name with quotes and parentheses checks that the page call and the upload both keep it
    // exactly as it is.
    const auto file = w.tmp / "x');alert(1);('.pdf";
    writeFile(file, "%PDF-1.4 worked solution");
    w.chosenFile = file;
    w.message(ExamMode::fileUpload, {{"questionId", "q5"}, {"mediaType", "file"}});
    EXPECT_EQ(w.scripts.back(), R"(getFileName("x');alert(1);('.pdf");)");
    ASSERT_TRUE(w.round(0));
    const auto rows = server.answers();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0]["files"].size(), 1u);
    // The first uploaded file is sent in the form field file_0, and its answer record points at it
    // by that key.
    EXPECT_EQ(rows[0]["files"][0]["field"], "file_0");
    EXPECT_EQ(rows[0]["files"][0]["fileName"], "x');alert(1);('.pdf");
    EXPECT_EQ(readFile(rows[0]["files"][0]["storedPath"].get<std::string>()), "%PDF-1.4 worked solution");
    EXPECT_EQ(rows[0]["answersParsed"][0]["file_key"], "file_0");
    EXPECT_EQ(rows[0]["answersParsed"][0]["questionType"], "file");
}

// Opens an evidence spool whose journal, spool folder and key file all live in state, so a second
// call after the first spool is destroyed reopens the same data.
std::unique_ptr<evidence::EvidenceSpool> openSpool(const TempDir& state, const DevServer& server)
{
    evidence::EvidenceSpool::Options o;
    o.journalFile = state / "evidence.sqlite";
    o.spoolFolder = state / "spool";
    o.keyFile = state / "evidence.key";
    o.serverAddress = server.baseUrl();
    std::string error;
    auto spool = evidence::EvidenceSpool::open(o, error);
    EXPECT_TRUE(spool) << error;
    return spool;
}

// Rounds the server does not take stay in the evidence journal (one, the latest, since each
// round repeats the one before), and a client killed then sends them at its next start.
TEST(ExamModeAgainstServer, UnacceptedRoundsSurviveTheClientAndAnAcceptedOneLeavesNothingBehind)
{
    DevServer server({ServerExamMode::events(), {}});
    TempDir state;
    {
        auto spool = openSpool(state, server);
        ServerExamMode w(server, nullptr, nullptr, spool.get());
        w.message(ExamMode::studentAnswers, {{"questionId", "q4"}, {"studentAnswer", "seven"}, {"questionType", "text"}});
        ASSERT_TRUE(w.round(0));
        EXPECT_EQ(spool->waiting().count, 0u) << "accepted at once";

        const auto essay = w.tmp / "essay.pdf";
        writeFile(essay, "%PDF-1.4 kept answer");
        w.chosenFile = essay;
        w.message(ExamMode::fileUpload, {{"questionId", "q5"}, {"mediaType", "file"}});
        // -1 keeps every later submit reply non-JSON until clearFaults below.
        server.answerNonJson(submit, -1);
        ASSERT_TRUE(w.round(1));
        w.message(ExamMode::studentAnswers, {{"questionId", "q4"}, {"studentAnswer", "seven, it is odd"}, {"questionType", "text"}});
        // Round 2 repeats round 1's file together with q4's new value, and the journal keeps only
        // this latest round.
        ASSERT_TRUE(w.round(2));
        const auto entries = spool->journal().entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, "answers");
        std::filesystem::remove(essay); // the student's file may go; the sealed copy stays
    } // the client is killed with its answers unaccepted
    // The server accepts again; before counts the stored rows, so the resent round is the one new
    // row.
    server.clearFaults();
    const auto before = server.answers().size();

    auto spool = openSpool(state, server);
    ManualLoop loop;
    Response session;
    // A new loop, session and network act as the restarted client, and EarlierEvidence sends the
    // journal's round through them.
    Network network(loop, session, ServerExamMode::options(server));
    evidence::EarlierEvidence earlier(loop, *spool, network);
    bool finished = false;
    earlier.onFinished = [&] { finished = true; };
    ASSERT_TRUE(earlier.start({}));
    ASSERT_TRUE(loop.waitUntil([&] { return finished; }));
    const auto rows = server.answers();
    ASSERT_EQ(rows.size(), before + 1);
    const auto& row = rows.back();
    ASSERT_EQ(row["answersParsed"].size(), 2u) << row.dump();
    EXPECT_EQ(row["answersParsed"][1]["answer"], "seven, it is odd");
    EXPECT_EQ(row["answersParsed"][0]["file_key"], "file_0");
    ASSERT_EQ(row["files"].size(), 1u);
    // The content comes from the spool's copy, since the original file was removed above.
    EXPECT_EQ(readFile(row["files"][0]["storedPath"].get<std::string>()), "%PDF-1.4 kept answer");
    // Once the round is accepted, nothing is left waiting in the spool.
    EXPECT_EQ(spool->waiting().count, 0u);
}

TEST(ExamModeAgainstServer, ThePageComesFromTheInstalledResourcesWithResourcesThePolicyAllows)
{
    DevServer server({ServerExamMode::events(), {}});
    ServerExamMode w(server);
    const auto page = w.mode->pageFile(GlobalConstants::resourcesFolder());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->filename(), "InAppExam.html");
    // Every non-html file beside the page must have an extension the page-resource policy allows;
    // substr(1) drops the leading dot.
    for (const auto& entry : std::filesystem::directory_iterator(page->parent_path())) {
        const std::string extension = entry.path().extension().string().substr(1);
        if (extension != "html") {
            EXPECT_TRUE(isPageResourceExtension(extension)) << entry.path();
        }
    }
    // A folder without the page gives no page file.
    EXPECT_FALSE(w.mode->pageFile(w.tmp.path()));
}

} // namespace
