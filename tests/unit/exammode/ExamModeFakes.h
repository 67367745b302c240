/*
 * Fakes and a fixture for driving ExamMode with no real server, recorders or page.
 * FakeExamModeServer queues each reply callback, so tests answer requests in the order they were
 * made. FakeRecorder follows one question at a time and can be told to fail. ExamModeWorld builds
 * a session event, wires every service callback to a field the test reads or sets, and creates the
 * mode. Its helpers send bridge messages as JSON text, deliver exam data and advance one upload
 * round.
 */
#pragma once

#include "exammode/AnswerRecorder.h"
#include "exammode/ExamMode.h"
#include "exammode/ExamModeServer.h"
#include "model/AppError.h"
#include "model/Response.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace veyla::test {

// The server as the exam mode sees it: requests are kept and answered by the test.
class FakeExamModeServer final : public ExamModeServer {
public:
    void examData(Reply reply) override { examDataReplies.push_back(std::move(reply)); }
    // Each upload stays in uploads for inspection after its reply is used; only the reply queue
    // shrinks.
    void submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply) override
    {
        uploads.push_back(std::move(upload));
        uploadReplies.push_back(std::move(reply));
    }
    // Answers the oldest waiting upload.
    void answerUpload(const std::optional<std::string>& error, const std::string& body)
    {
        // Takes front() of the queue, so an upload must be waiting.
        auto reply = std::move(uploadReplies.front());
        uploadReplies.pop_front();
        reply(error, body);
    }
    std::deque<Reply> examDataReplies;
    std::vector<Router::ExamAnswers::examAnswersUpload> uploads;
    std::deque<Reply> uploadReplies;
};

class FakeRecorder final : public AnswerRecorder {
public:
    void start(const std::string& questionId) override
    {
        // The failure text is thrown as an AppError before anything changes, so the recorder keeps
        // its earlier state.
        if (failure)
            throw AppError::custom(*failure);
        running = questionId;
        // The file name follows the question id: q1 gives /rec/q1BASE.m4a, which the page later
        // receives as a file URL.
        file = "/rec/" + questionId + "BASE.m4a";
    }
    bool stop(const std::string& questionId) override
    {
        // A stop for another question, or with nothing running, returns false and leaves the
        // recording going.
        if (running != questionId)
            return false;
        running.reset();
        return true;
    }
    std::optional<std::filesystem::path> url() const override { return file; }
    bool isRecording() const override { return running.has_value(); }

    std::optional<std::string> failure;
    std::optional<std::string> running;
    std::optional<std::filesystem::path> file;
};

// An exam mode with every collaborator recorded.
struct ExamModeWorld {
    ManualLoop loop;
    TempDir tmp;
    Response session;
    FakeExamModeServer server;
    FakeRecorder audio;
    FakeRecorder video;
    std::vector<std::string> scripts;
    std::vector<std::string> printed;
    std::vector<std::string> errors;
    int confirmations = 0;
    int answersSent = 0;
    bool examEnded = false;
    std::optional<std::filesystem::path> chosenFile;
    std::unique_ptr<ExamMode> mode;

    ExamModeWorld()
    {
        Json answer = {{"status", "success"}, {"end", 0},          {"event_type", true}, {"code", "EVT-7"},
                       {"eve_name", "Physics"}, {"student_code", 42}};
        session._event = std::make_shared<Response::Event>(answer);
        // The services, in order: scripts collects page scripts, examEnded tells whether the exam
        // is over, answersSent and confirmations count reports, the file chooser completes at once
        // with chosenFile, and errors and printed collect messages.
        mode = std::make_unique<ExamMode>(ExamMode::Services{
            loop, server, session, audio, video, [this](const std::string& s) { scripts.push_back(s); },
            [this] { return examEnded; }, [this] { ++answersSent; }, [this] { ++confirmations; },
            [this](std::function<void(std::optional<std::filesystem::path>)> done) { done(chosenFile); },
            [this](const std::string& e) { errors.push_back(e); }, [this](const std::string& p) { printed.push_back(p); }});
        loop.runPending(); // the first round: nothing to send
    }

    // A bridge message arrives as a JSON string holding the serialised object, not as the object
    // itself.
    void message(const std::string& channel, const Json& object) { mode->receive(channel, Json(object.dump())); }
    void answer(const std::string& id, const Json& value, const std::string& type = "text")
    {
        message(ExamMode::studentAnswers, {{"questionId", id}, {"studentAnswer", value}, {"questionType", type}});
    }
    // The exam data arrives (class 9, event "ev-9").
    void examData()
    {
        mode->startExamInPage();
        auto reply = std::move(server.examDataReplies.front());
        server.examDataReplies.pop_front();
        // The data is encoded twice: the object is dumped to text, wrapped as a JSON string and
        // dumped again, one of the two body shapes ExamMode accepts.
        reply(std::nullopt, Json(Json{{"class_id", 9}, {"event_id", "ev-9"}, {"questions", Json::array()}}.dump()).dump());
    }
    // One round is roundSeconds of loop time.
    void nextRound() { loop.advanceSeconds(ExamMode::roundSeconds); }
    bool printedLine(const std::string& line) const
    {
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    }
};

} // namespace veyla::test
