/*
 * Unit tests of ExamMode: fetching exam data and starting the page, collecting answers from bridge
 * messages, uploading them in timed rounds, recording audio and video, and finishing when the exam
 * ends. Each test builds a fresh ExamModeWorld, sends messages through receive, answers server
 * requests by hand and moves time with the manual loop. The PageCall tests check that every value
 * placed in a page script is written as a JSON literal.
 */
#include "ExamModeFakes.h"

#include "exammode/PageCall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veyla {
namespace {

using test::ExamModeWorld;
using testing::ElementsAre;

TEST(ExamMode, ExamDataStartsThePageOnceItNamesClassAndEvent)
{
    struct Case {
        std::string name;
        std::optional<std::string> error;
        std::string body;
        bool starts;
    };
    // The event id carries script-closing and quote characters, to show it reaches the page
    // unchanged inside the JSON argument.
    const Json data = {{"class_id", 3}, {"event_id", "ev</script>'"}, {"questions", {{{"id", "q1"}}}}};
    // Only a body that parses, directly or after unwrapping one JSON string, to an object with a
    // numeric class_id and a text event_id starts the page.
    const std::vector<Case> cases{
        {"a JSON text holding the data", std::nullopt, Json(data.dump()).dump(), true},
        {"the data as an object", std::nullopt, data.dump(), true},
        {"no answer", "timed out", "", false},
        {"an empty body", std::nullopt, "", false},
        {"not JSON", std::nullopt, "<html>", false},
        {"without class_id", std::nullopt, Json(Json{{"event_id", "e"}}.dump()).dump(), false},
        {"class_id as text", std::nullopt, Json(Json{{"class_id", "3"}, {"event_id", "e"}}.dump()).dump(), false},
        {"event_id as a number", std::nullopt, Json(Json{{"class_id", 3}, {"event_id", 4}}.dump()).dump(), false},
        {"a JSON text that is not JSON inside", std::nullopt, Json("{nope").dump(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExamModeWorld w;
        // A fresh world per case guarantees exactly one waiting request.
        w.mode->startExamInPage();
        ASSERT_EQ(w.server.examDataReplies.size(), 1u);
        w.server.examDataReplies.front()(c.error, c.body);
        if (c.starts) {
            ASSERT_EQ(w.scripts.size(), 1u);
            EXPECT_EQ(w.scripts[0], pageCall("startExam", {data}));
            ASSERT_TRUE(w.mode->eventClassData());
            EXPECT_EQ(w.mode->eventClassData()->classID, 3);
            EXPECT_EQ(w.mode->eventClassData()->eventID, "ev</script>'");
        } else {
            EXPECT_TRUE(w.scripts.empty());
            EXPECT_FALSE(w.mode->eventClassData());
        }
    }
}

TEST(ExamMode, APageLoadedAgainIsStartedWithTheSameDataWithoutAskingTheServer)
{
    const Json data = {{"class_id", 3}, {"event_id", "e"}, {"questions", Json::array()}};
    ExamModeWorld w;
    w.mode->startExamInPage();
    // Here the body is the object itself, the other accepted shape.
    w.server.examDataReplies.front()(std::nullopt, data.dump());
    w.server.examDataReplies.pop_front();
    // The second start reuses the stored data: no request is sent and the same startExam script
    // runs again.
    w.mode->startExamInPage();
    EXPECT_TRUE(w.server.examDataReplies.empty());
    EXPECT_THAT(w.scripts, ElementsAre(pageCall("startExam", {data}), pageCall("startExam", {data})));
}

TEST(ExamMode, TheExamDataIsAskedForAgainAfterATransportFailureOnly)
{
    ExamModeWorld w;
    w.mode->startExamInPage();
    // A second start while a request is waiting sends nothing more.
    w.mode->startExamInPage();
    ASSERT_EQ(w.server.examDataReplies.size(), 1u) << "one request at a time";
    w.server.examDataReplies.front()("connection refused", "");
    w.server.examDataReplies.pop_front();
    // A transport error schedules a new request after examDataRetrySeconds; a reply whose body is
    // not usable data does not.
    w.loop.advanceSeconds(ExamMode::examDataRetrySeconds);
    ASSERT_EQ(w.server.examDataReplies.size(), 1u);
    w.server.examDataReplies.front()(std::nullopt, "<html>");
    w.server.examDataReplies.pop_front();
    w.loop.advanceSeconds(60);
    EXPECT_TRUE(w.server.examDataReplies.empty()) << "bad data is not asked for again";
}

TEST(ExamMode, RoundsUploadTheLatestAnswerOnceWithTheRecordFields)
{
    ExamModeWorld w;
    w.examData();
    // Both answers to q3 collapse into the latest one, so the round sends two records.
    w.answer("q3", "first");
    w.answer("q3", "second");
    w.answer("q1", Json::array({"a", "c"}), "mcq");
    EXPECT_TRUE(w.server.uploads.empty()) << "nothing is sent before the round";
    w.nextRound();
    ASSERT_EQ(w.server.uploads.size(), 1u);
    const auto& up = w.server.uploads[0];
    EXPECT_EQ(up.eventCode, "ev-9");
    EXPECT_EQ(up.classId, 9);
    EXPECT_TRUE(up.files.empty());
    ASSERT_EQ(up.answers.size(), 2u);
    // Each record carries the session's event code, the class id from the exam data and the
    // student code as studentId; here the mcq answer to q1 comes first.
    EXPECT_EQ(up.answers[0], (Json{{"eventCode", "EVT-7"}, {"answer", {"a", "c"}}, {"classId", 9}, {"studentId", 42},
                                   {"questionType", "mcq"}, {"questionId", "q1"}}));
    EXPECT_EQ(up.answers[1]["answer"], "second");
    // A success reply clears the pending answers.
    w.server.answerUpload(std::nullopt, R"({"status": "success"})");
    EXPECT_TRUE(w.mode->pendingAnswers().empty());

    w.nextRound();
    EXPECT_EQ(w.server.uploads.size(), 1u) << "an answer goes once";
    // Only a changed answer becomes pending again.
    w.answer("q3", "third");
    w.nextRound();
    ASSERT_EQ(w.server.uploads.size(), 2u) << "a changed answer goes again";
    ASSERT_EQ(w.server.uploads[1].answers.size(), 1u);
    EXPECT_EQ(w.server.uploads[1].answers[0]["answer"], "third");
}

TEST(ExamMode, AReplyThatIsNotSuccessLetsTheNextRoundSendTheSameRecords)
{
    struct Case {
        std::string name;
        std::optional<std::string> error;
        std::string body;
    };
    // Anything but a JSON object whose status is success counts as failure, including a transport
    // error and bytes that are not valid UTF-8.
    const std::vector<Case> cases{
        {"not JSON", std::nullopt, "<html><body>Server Error (500)</body></html>"},
        {"failed", std::nullopt, R"({"status": "failed"})"},
        {"no status", std::nullopt, R"({"ok": true})"},
        {"not an object", std::nullopt, R"("success")"},
        {"no body", std::nullopt, ""},
        {"not UTF-8", std::nullopt, "\xC3\x28"},
        {"transport error", "connection refused", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExamModeWorld w;
        w.examData();
        w.answer("q1", "yes", "bool");
        w.nextRound();
        ASSERT_EQ(w.server.uploads.size(), 1u);
        w.server.answerUpload(c.error, c.body);
        // A failure ends the processing state, so the next round can send the same records.
        EXPECT_FALSE(w.mode->isProcessingAnswers());
        w.nextRound();
        ASSERT_EQ(w.server.uploads.size(), 2u);
        EXPECT_EQ(w.server.uploads[1].answers, w.server.uploads[0].answers);
        // With the exam over, the success reply reports the answers as sent, once.
        w.examEnded = true;
        w.server.answerUpload(std::nullopt, R"({"status":"success"})");
        EXPECT_EQ(w.answersSent, 1);
    }
}

TEST(ExamMode, RoundsDoNotOverlapWhileAnUploadWaits)
{
    ExamModeWorld w;
    w.examData();
    w.answer("q1", "a");
    w.nextRound();
    w.answer("q2", "b");
    // The second round and flush both find an upload in flight and send nothing; q2 waits for the
    // round after the reply.
    w.nextRound();
    w.mode->flush();
    EXPECT_EQ(w.server.uploads.size(), 1u);
    w.server.answerUpload(std::nullopt, R"({"status":"success"})");
    w.nextRound();
    ASSERT_EQ(w.server.uploads.size(), 2u);
    ASSERT_EQ(w.server.uploads[1].answers.size(), 1u);
    EXPECT_EQ(w.server.uploads[1].answers[0]["questionId"], "q2");
}

TEST(ExamMode, TheLastQuestionFlagKeepsItsAnswerAndOffersTheEnd)
{
    ExamModeWorld w;
    w.examData();
    // isLastQuestion asks for the end confirmation and still stores the answer that came with it.
    w.message(ExamMode::studentAnswers,
              {{"questionId", "q9"}, {"studentAnswer", "last words"}, {"questionType", "text"}, {"isLastQuestion", 1}});
    EXPECT_EQ(w.confirmations, 1);
    // A flag with no answer asks again but stores nothing, so only last words is uploaded.
    w.message(ExamMode::studentAnswers, {{"isLastQuestion", 1}});
    EXPECT_EQ(w.confirmations, 2);
    w.nextRound();
    ASSERT_EQ(w.server.uploads.size(), 1u);
    ASSERT_EQ(w.server.uploads[0].answers.size(), 1u);
    EXPECT_EQ(w.server.uploads[0].answers[0]["answer"], "last words");
}

TEST(ExamMode, OnlyTextAndListsOfPlainQuestionsBecomeRecords)
{
    ExamModeWorld w;
    w.examData();
    // Answer messages with file or recording types store nothing.
    for (const char* type : {"file", "record_audio", "record_video"})
        w.answer(std::string("ignored-") + type, "x", type);
    EXPECT_TRUE(w.mode->answerDict().empty()) << "files and recordings never come as answer messages";
    w.answer("number", 4);
    w.answer("bool", true);
    w.answer("map", Json{{"a", 1}});
    w.answer("essay", "x", "essay"); // its file path is " "
    w.answer("list", Json::array({1, "two"}), "essay");
    // None of these answers is uploaded, yet every stored entry is marked submited, so later
    // rounds skip them; the unreadable essay path is logged.
    w.nextRound();
    EXPECT_TRUE(w.server.uploads.empty());
    for (const auto& [id, entry] : w.mode->answerDict())
        EXPECT_TRUE(entry.submited) << id;
    EXPECT_TRUE(w.printedLine("File path is empty or the file could not be read."));
}

TEST(ExamMode, FileAnswersTravelFromDiskUnderCountingKeysAndTheNameReachesThePageAsALiteral)
{
    ExamModeWorld w;
    w.examData();
    // The file name holds quotes and parentheses that would end a script string if pasted in raw.
    const auto file = w.tmp / "x');alert(1);('.pdf";
    test::writeFile(file, "%PDF-1.4 answer");
    w.chosenFile = file;
    w.message(ExamMode::fileUpload, {{"questionId", "q5"}, {"mediaType", "file"}});
    // The first script is startExam from examData; the second gives the page the chosen name as a
    // quoted literal.
    ASSERT_EQ(w.scripts.size(), 2u);
    EXPECT_EQ(w.scripts[1], R"(getFileName("x');alert(1);('.pdf");)");

    // A null result from the chooser stands for a cancelled panel.
    w.chosenFile.reset();
    w.message(ExamMode::fileUpload, {{"questionId", "q6"}, {"mediaType", "file"}});
    EXPECT_EQ(w.mode->answerDict().count("q6"), 0u) << "a cancelled panel stores nothing";

    w.nextRound();
    ASSERT_EQ(w.server.uploads.size(), 1u);
    const auto& up = w.server.uploads[0];
    ASSERT_EQ(up.files.size(), 1u);
    // Files are keyed file_N; the record points to its key through file_key and leaves answer
    // empty.
    EXPECT_EQ(up.files[0].first, "file_0");
    EXPECT_EQ(up.files[0].second.fileName, "x');alert(1);('.pdf");
    EXPECT_TRUE(up.files[0].second.data.empty()) << "the bytes stay on disk until the request is sent";
    EXPECT_EQ(up.files[0].second.url, file);
    EXPECT_EQ(up.answers[0]["file_key"], "file_0");
    EXPECT_EQ(up.answers[0]["answer"], "");
    EXPECT_EQ(up.answers[0]["questionType"], "file");
    w.server.answerUpload(std::nullopt, R"({"status":"success"})");

    // Recordings enter the same file path. The video file does not exist, so its answer is left
    // out of the upload but still marked submited.
    w.mode->recordingStored("q7", "record_audio", file);
    w.mode->recordingStored("q8", "record_video", w.tmp / "gone.mp4");
    w.nextRound();
    ASSERT_EQ(w.server.uploads.size(), 2u);
    ASSERT_EQ(w.server.uploads[1].files.size(), 1u) << "an unreadable file drops its answer";
    EXPECT_EQ(w.server.uploads[1].files[0].first, "file_1") << "keys keep counting after an accepted upload";
    EXPECT_TRUE(w.mode->answerDict().at("q8").submited);
}

TEST(ExamMode, RecordingMessagesReachTheirRecorderAndStopOnlyTheRunningQuestion)
{
    ExamModeWorld w;
    // mediaType chooses the recorder: audio or video.
    w.message(ExamMode::startRecording, {{"questionId", "q1"}, {"mediaType", "audio"}});
    w.message(ExamMode::startRecording, {{"questionId", "v1"}, {"mediaType", "video"}});
    EXPECT_EQ(w.audio.running, "q1");
    EXPECT_EQ(w.video.running, "v1");

    // Stopping a question that is not recording changes nothing and sends no script.
    w.message(ExamMode::stopRecording, {{"questionId", "q2"}, {"mediaType", "audio"}});
    EXPECT_TRUE(w.scripts.empty()) << "no recording of q2 runs";
    EXPECT_EQ(w.audio.running, "q1");

    w.message(ExamMode::stopRecording, {{"questionId", "q1"}, {"mediaType", "audio"}});
    ASSERT_EQ(w.scripts.size(), 1u);
    // The stopped recording's path reaches the page as a file URL, along with the media type.
    EXPECT_EQ(w.scripts[0], R"(videoAndAudioFile("file:///rec/q1BASE.m4a","audio");)");

    // A failing start reports the thrown text as an error and tells the page that question's
    // recording failed.
    w.video.failure = "Video device not found!";
    w.message(ExamMode::startRecording, {{"questionId", "v2"}, {"mediaType", "video"}});
    EXPECT_THAT(w.errors, ElementsAre("Video device not found!"));
    EXPECT_EQ(w.scripts.back(), R"(recordingFailed("v2");)") << "the page stops showing a recording";

    // The mode stores the path from the recorder's onStored callback as a record_audio answer.
    w.audio.onStored("q1", "/rec/q1.mp3");
    EXPECT_EQ(w.mode->answerDict().at("q1").questionType, "record_audio");
    EXPECT_EQ(w.mode->answerDict().at("q1").filePath, "/rec/q1.mp3");
}

TEST(ExamMode, BadBridgeMessagesChangeNothing)
{
    ExamModeWorld w;
    // Every body here is rejected before it touches answers or recorders; four of them log a parse
    // failure.
    w.mode->receive(ExamMode::studentAnswers, Json{{"questionId", "q1"}}); // an object, not a JSON text
    w.mode->receive(ExamMode::studentAnswers, Json("{not json"));
    w.mode->receive(ExamMode::studentAnswers, Json(R"({"questionId": 5, "studentAnswer": "a", "questionType": "text"})"));
    w.mode->receive(ExamMode::startRecording, Json(R"({"questionId": "q1"})"));
    w.mode->receive("somethingElse", Json(R"({"questionId": "q1", "studentAnswer": "a", "questionType": "text"})"));
    EXPECT_TRUE(w.mode->answerDict().empty());
    EXPECT_FALSE(w.audio.running);
    EXPECT_TRUE(w.printedLine("Message body is not a valid string"));
    EXPECT_EQ(std::count(w.printed.begin(), w.printed.end(), "Failed to parse message body"), 4);
}

TEST(ExamMode, RecordsWaitForTheExamDataAndTheEndWaitsForTheServer)
{
    ExamModeWorld w;
    // An answer given before the exam data arrives stays pending through a round, since a record
    // needs the class and event.
    w.answer("q1", "early");
    w.nextRound();
    EXPECT_TRUE(w.server.uploads.empty());
    EXPECT_EQ(w.mode->pendingAnswers().size(), 1u);
    w.examData();
    // Once the exam has ended, flush sends at once. The end is reported only after the server
    // confirms, and no timers are left.
    w.examEnded = true;
    w.mode->flush();
    ASSERT_EQ(w.server.uploads.size(), 1u);
    EXPECT_EQ(w.answersSent, 0);
    w.server.answerUpload(std::nullopt, R"({"status":"success"})");
    EXPECT_EQ(w.answersSent, 1);
    EXPECT_TRUE(w.mode->isFinished());
    EXPECT_FALSE(w.loop.hasTimers()) << "the rounds end with the exam";
}

TEST(ExamMode, AnAnswerStoredWhileTheLastRoundIsOnItsWayGoesBeforeTheEnd)
{
    ExamModeWorld w;
    w.examData();
    w.answer("q1", "draft");
    w.examEnded = true;
    w.mode->flush();
    w.answer("q1", "final words"); // the page's last message, after the round left
    // The success covers only the draft, so another upload carries the newer answer before the end
    // is reported.
    w.server.answerUpload(std::nullopt, R"({"status":"success"})");
    EXPECT_EQ(w.answersSent, 0) << "the latest answer has not reached the server";
    ASSERT_EQ(w.server.uploads.size(), 2u);
    EXPECT_EQ(w.server.uploads[1].answers.at(0)["answer"], "final words");
    w.server.answerUpload(std::nullopt, R"({"status":"success"})");
    EXPECT_EQ(w.answersSent, 1);
    EXPECT_TRUE(w.mode->isFinished());
}

TEST(PageCall, EveryValueIsAnInertLiteral)
{
    EXPECT_EQ(pageCall("getFileName", {"x');alert(1);('.pdf"}), R"(getFileName("x');alert(1);('.pdf");)");
    EXPECT_EQ(pageCall("f", {"a\"b\\c\n</script>"}), R"(f("a\"b\\c\n</script>");)");
    EXPECT_EQ(pageCall("f", {"\xE2\x80\xA8 Zoë"}), R"(f("\u2028 Zo\u00eb");)");
    EXPECT_EQ(pageCall("f", {"bad\xC3\x28"}), R"(f("bad\ufffd(");)");
    EXPECT_EQ(pageCall("videoAndAudioFile", {"file:///a'b", "video"}), R"(videoAndAudioFile("file:///a'b","video");)");
    EXPECT_EQ(pageCall("startExam", {Json{{"k", {1, "v"}}}}), R"(startExam({"k":[1,"v"]});)");
}

} // namespace
} // namespace veyla
