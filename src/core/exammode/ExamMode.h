#pragma once

#include "exammode/AnswerRecorder.h"
#include "exammode/ExamModeRecords.h"
#include "exammode/ExamModeServer.h"
#include "model/JsonReaders.h"
#include "network/HTTPBody.h"
#include "platform/MainLoop.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

class Response;

// The client's side of the in-app exam page: it hands the page the exam data, takes the
// student's answers, recordings and files from the page's four message channels, and uploads
// the answers in rounds of 60 seconds until the server accepts them. Everything runs on the
// main loop (the answer store has that one owner, so it needs no lock).
class ExamMode {
public:
    struct Services {
        platform::MainLoop& loop;
        ExamModeServer& server;
        Response& session;
        AnswerRecorder& audioRecorder;
        AnswerRecorder& videoRecorder;
        // Evaluates a script in the exam page (the browser's runPageScript).
        std::function<void(const std::string& script)> runPageScript;
        // Whether the exam session has ended, and the report flag the close screen waits for.
        std::function<bool()> examEnded;
        std::function<void()> answersSent;
        // The exam window's "Do you want to end your exam?" question.
        std::function<void()> confirmEnd;
        // The file panel "Choose a file"; answers the chosen file, or nothing when cancelled.
        std::function<void(std::function<void(std::optional<std::filesystem::path>)>)> chooseFile;
        // An error alert with the recorder's text.
        std::function<void(const std::string&)> showError;
        // Diagnostics; default: standard output.
        std::function<void(const std::string&)> print;
    };

    // The page's message channels.
    static constexpr const char* studentAnswers = "studentAnswers";
    static constexpr const char* startRecording = "startRecording";
    static constexpr const char* stopRecording = "stopRecording";
    static constexpr const char* fileUpload = "fileUpload";
    static const std::vector<std::string>& channels();

    static constexpr double roundSeconds = 60;
    // The exam data is asked for again this long after a transport failure.
    static constexpr double examDataRetrySeconds = 5;

    // The first round runs at once (posted), then every 60 seconds.
    explicit ExamMode(Services services);
    ~ExamMode();
    ExamMode(const ExamMode&) = delete;
    ExamMode& operator=(const ExamMode&) = delete;

    // The page in the installed resources ("exam/InAppExam.html"); absent (with the line
    // "index.html not found in the bundle.") when it is missing.
    std::optional<std::filesystem::path> pageFile(const std::filesystem::path& resourcesFolder) const;

    // Asks the server for the exam data and starts the exam in the page with it.
    void startExamInPage();
    // A message from the exam page. The body is the JSON text the page posted.
    void receive(const std::string& channel, const Json& body);
    // Shows the remaining time in the page.
    void setRemainingTime(const std::string& text);
    // A recorded answer converted into its file.
    void recordingStored(const std::string& questionId, const std::string& questionType, const std::filesystem::path& file);
    // Runs a round now (at the end of the exam, so the close screen does not wait a minute).
    void flush();

    // The answer store, for the close screen and tests.
    const std::map<std::string, AnswerSend>& answerDict() const { return answerDict_; }
    const std::vector<Json>& pendingAnswers() const { return studentAnswers_; }
    const HTTPBody::AnswerFiles& pendingFiles() const { return filesAnswers_; }
    std::int64_t fileCounter() const { return fileCounter_; }
    const std::optional<EventClassData>& eventClassData() const { return eventClassData_; }
    bool isProcessingAnswers() const { return isProcessingAnswers_; }
    bool isFinished() const { return finished_; }

private:
    void processAnswers();
    void sendAnswers();
    void answerReply(const std::optional<std::string>& error, const std::string& body, std::size_t sentAnswers,
                     std::size_t sentFiles);
    void finishIfExamEnded();
    void examData(const std::optional<std::string>& error, const std::string& body);
    void answerMessage(const Json& object);
    void recordingMessage(bool start, const Json& object);
    void fileMessage(const Json& object);
    void store(const std::string& questionId, AnswerSend answer);
    AnswerSend newAnswer() const;
    // The message's record, or nothing (said on the diagnostics) when it does not decode.
    template <class Record>
    std::optional<Record> decoded(const Json& object) const;
    void call(const std::string& script);
    void print(const std::string& line) const;

    Services services_;
    std::map<std::string, AnswerSend> answerDict_;
    std::vector<Json> studentAnswers_;
    HTTPBody::AnswerFiles filesAnswers_;
    std::int64_t fileCounter_ = 0;
    std::optional<EventClassData> eventClassData_;
    bool isProcessingAnswers_ = false;
    bool finished_ = false;
    bool examDataRequested_ = false;
    std::optional<Json> examPageData_; // what the page was started with
    platform::TimerHandle timer_;
    platform::TimerHandle examDataRetry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
