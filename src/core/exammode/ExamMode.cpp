/*
 * Drives the exam page's side of the exam. Messages from the page's channels become AnswerSend
 * entries keyed by question id, where a newer answer replaces an older one. A round runs once
 * posted at construction and then on the timer; it turns each unsubmitted entry into a JSON
 * record, with an optional file, and sends every pending record in one request. Records and files
 * stay in studentAnswers_ and filesAnswers_ until the server accepts them, so a refused round is
 * sent again with later ones. Once the exam has ended and nothing is pending, the timer stops and
 * answersSent runs once.
 */
#include "exammode/ExamMode.h"

#include "exammode/PageCall.h"
#include "model/AppError.h"
#include "model/Response.h"
#include "model/Url.h"
#include "model/Utf8.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>

namespace veyla {

namespace {

// Only these types carry their answer in the record's "answer" field; any other type must come
// with a readable file.
bool isPlainType(const std::string& type) { return type == "mcq" || type == "bool" || type == "text"; }

// The file can be opened and is a regular file; its bytes are read while the request is sent.
bool readable(const std::string& path)
{
    if (path.empty())
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    struct stat st {};
    // Checking with fstat on the opened descriptor tests the very file that was opened, and
    // S_ISREG rejects directories and other non-regular files that fopen may still open.
    const bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(f);
    return ok;
}

} // namespace

const std::vector<std::string>& ExamMode::channels()
{
    // Function-local static, so the list is built once, on the first call.
    static const std::vector<std::string> list{studentAnswers, startRecording, stopRecording, fileUpload};
    return list;
}

ExamMode::ExamMode(Services services) : services_(std::move(services))
{
    // Every callback captures this weak pointer: lock() fails once alive_, a member, is destroyed
    // with this object, so a late callback does nothing.
    std::weak_ptr<bool> alive = alive_;
    services_.audioRecorder.onStored = [this, alive](const std::string& q, const std::filesystem::path& f) {
        if (alive.lock())
            recordingStored(q, "record_audio", f);
    };
    services_.videoRecorder.onStored = [this, alive](const std::string& q, const std::filesystem::path& f) {
        if (alive.lock())
            recordingStored(q, "record_video", f);
    };
    // Posted rather than run inline, so the first round runs after the constructor has returned.
    services_.loop.post([this, alive] {
        if (alive.lock())
            processAnswers();
    });
    // Repeats every roundSeconds (60); finishIfExamEnded invalidates it.
    timer_ = services_.loop.every(platform::seconds(roundSeconds), [this, alive] {
        if (alive.lock())
            processAnswers();
    });
}

ExamMode::~ExamMode()
{
    *alive_ = false;
    // Recorders can outlive this object, so their callbacks, which capture this, are dropped.
    services_.audioRecorder.onStored = nullptr;
    services_.videoRecorder.onStored = nullptr;
}

void ExamMode::print(const std::string& line) const
{
    if (services_.print)
        services_.print(line);
    else
        std::cout << line << std::endl;
}

void ExamMode::call(const std::string& script)
{
    if (services_.runPageScript)
        services_.runPageScript(script);
}

std::optional<std::filesystem::path> ExamMode::pageFile(const std::filesystem::path& resourcesFolder) const
{
    // With resourcesFolder "/R" this is "/R/exam/InAppExam.html"; the error_code overload turns an
    // unreadable folder into false instead of an exception.
    const auto page = resourcesFolder / "exam" / "InAppExam.html";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) {
        print("index.html not found in the bundle.");
        return std::nullopt;
    }
    return page;
}

void ExamMode::startExamInPage()
{
    // A page loaded again (after the recording page, a refresh) starts empty: it gets the same
    // data again, without asking the server.
    if (examPageData_) {
        call(pageCall("startExam", {*examPageData_}));
        return;
    }
    // The flag keeps a second call, while the request is on its way, from sending another one.
    if (examDataRequested_)
        return;
    examDataRequested_ = true;
    std::weak_ptr<bool> alive = alive_;
    services_.server.examData([this, alive](const std::optional<std::string>& error, const std::string& body) {
        if (alive.lock())
            examData(error, body);
    });
}

void ExamMode::examData(const std::optional<std::string>& error, const std::string& body)
{
    // examDataRequested_ stays set until the retry timer clears it, so a page reloaded in the
    // meantime does not start extra requests.
    if (error) {
        // The page waits on "Loading the exam" until the data comes: ask again.
        print("Error serializing JSON data: " + *error);
        std::weak_ptr<bool> alive = alive_;
        examDataRetry_ = services_.loop.after(platform::seconds(examDataRetrySeconds), [this, alive] {
            if (!alive.lock())
                return;
            examDataRequested_ = false;
            startExamInPage();
        });
        return;
    }
    // An empty body or undecodable data is not retried: examDataRequested_ stays set, so later
    // startExamInPage calls return without asking.
    if (body.empty()) {
        print("Error serializing JSON data: no answer");
        return;
    }
    // The data may come as a JSON string holding the JSON text, which is parsed a second time, or
    // as the object itself.
    auto outer = json::parse(body);
    std::optional<Json> data;
    if (outer && outer->is_string())
        data = json::parse(outer->get<std::string>());
    else if (outer && outer->is_object())
        data = outer; // the data sent as an object, not as a JSON text: taken as it is
    std::optional<EventClassData> decoded = data ? EventClassData::decode(*data) : std::nullopt;
    if (!decoded) {
        print("Error serializing JSON data: the exam data needs \"class_id\" (integer) and \"event_id\" (text)");
        return;
    }
    // An indent of -1 prints compact JSON, and the replace handler substitutes invalid UTF-8
    // instead of throwing.
    print(data->dump(-1, ' ', false, Json::error_handler_t::replace));
    eventClassData_ = decoded;
    examPageData_ = *data;
    // Answers given before the data arrived carry class 0; they keep it, as they were stored.
    call(pageCall("startExam", {*data}));
}

void ExamMode::setRemainingTime(const std::string& text) { call(pageCall("setRemainingTime", {text})); }

// The body must be a JSON string whose text is itself JSON; a channel not among the four is parsed
// and then ignored.
void ExamMode::receive(const std::string& channel, const Json& body)
{
    std::optional<Json> object;
    if (!body.is_string()) {
        print("Message body is not a valid string");
    } else if (!(object = json::parse(body.get<std::string>()))) {
        print("Failed to decode JSON: the body is not JSON");
    }
    if (!object) {
        print("Failed to parse message body");
        return;
    }
    if (channel == studentAnswers)
        answerMessage(*object);
    else if (channel == startRecording || channel == stopRecording)
        recordingMessage(channel == startRecording, *object);
    else if (channel == fileUpload)
        fileMessage(*object);
}

template <class Record>
std::optional<Record> ExamMode::decoded(const Json& object) const
{
    // On failure both diagnostic lines are printed, so callers only return.
    std::string error;
    auto record = Record::decode(object, error);
    if (!record) {
        print("Failed to decode JSON: " + error);
        print("Failed to parse message body");
    }
    return record;
}

// Without an event in the session, the codes keep their defaults; class_id is 0 until the exam
// data arrives.
AnswerSend ExamMode::newAnswer() const
{
    AnswerSend a;
    if (services_.session.hasEvent()) {
        a.event_code = services_.session.event().eventCode;
        a.student_id = services_.session.event().studentCode;
    }
    a.class_id = eventClassData_ ? eventClassData_->classID : 0;
    return a;
}

// Replacing the entry and clearing submited makes the next round send the new answer even if the
// old one was already sent.
void ExamMode::store(const std::string& questionId, AnswerSend answer)
{
    answer.questionId = questionId;
    answer.submited = false;
    answerDict_[questionId] = std::move(answer);
}

void ExamMode::answerMessage(const Json& object)
{
    auto message = decoded<QuestionAnswer>(object);
    if (!message)
        return;
    // Recorded and file answers reach the store through recordingStored and fileMessage instead,
    // so an answer message of those types stores nothing.
    const bool complete = message->questionId && message->studentAnswer && message->questionType;
    const bool recorded = complete && (*message->questionType == "record_video" || *message->questionType == "record_audio" ||
                                       *message->questionType == "file");
    // An answer that comes with the last-question flag is kept before the end is offered.
    if (complete && !recorded) {
        AnswerSend a = newAnswer();
        a.answer = *message->studentAnswer;
        a.questionType = *message->questionType;
        store(*message->questionId, std::move(a));
    }
    // The end is offered only for isLastQuestion exactly 1, and also when the answer itself was
    // incomplete.
    if (message->isLastQuestion && *message->isLastQuestion == 1 && services_.confirmEnd)
        services_.confirmEnd();
}

void ExamMode::recordingMessage(bool start, const Json& object)
{
    auto message = decoded<VideoAudioData>(object);
    if (!message)
        return;
    // Any mediaType other than "video" uses the audio recorder.
    AnswerRecorder& recorder = message->mediaType == "video" ? services_.videoRecorder : services_.audioRecorder;
    if (start) {
        // A recorder that throws is reported to the student and the page gets recordingFailed with
        // the question id; nothing is stored.
        try {
            recorder.start(message->questionId);
        } catch (const std::exception& e) {
            if (services_.showError)
                services_.showError(e.what());
            call(pageCall("recordingFailed", {message->questionId}));
        }
        return;
    }
    // Only a running recording of this very question is stopped and handed in.
    if (!recorder.stop(message->questionId))
        return;
    // The page gets the file URL and media type; the stored entry comes later, once the recorder's
    // onStored calls recordingStored.
    if (auto url = recorder.url())
        call(pageCall("videoAndAudioFile", {Url::file(*url).absoluteString(), message->mediaType}));
}

void ExamMode::fileMessage(const Json& object)
{
    auto message = decoded<VideoAudioData>(object);
    if (!message)
        return;
    if (!services_.chooseFile)
        return;
    std::weak_ptr<bool> alive = alive_;
    // The message is copied because the panel answers later; a cancelled panel (no path) changes
    // nothing.
    services_.chooseFile([this, alive, message = *message](std::optional<std::filesystem::path> file) {
        if (!alive.lock() || !file)
            return;
        const std::string name = file->filename().string();
        call(pageCall("getFileName", {name}));
        print("Selected file name: " + name);
        AnswerSend a = newAnswer();
        a.answer = "";
        a.questionType = message.mediaType;
        a.filePath = file->string();
        store(message.questionId, std::move(a));
    });
}

void ExamMode::recordingStored(const std::string& questionId, const std::string& questionType, const std::filesystem::path& file)
{
    AnswerSend a = newAnswer();
    a.answer = "";
    a.questionType = questionType;
    a.filePath = file.string();
    store(questionId, std::move(a));
}

void ExamMode::flush()
{
    processAnswers();
}

void ExamMode::processAnswers()
{
    // isProcessingAnswers_ keeps rounds from overlapping; sendAnswers or answerReply clears it.
    if (isProcessingAnswers_ || finished_)
        return;
    isProcessingAnswers_ = true;
    std::vector<std::string> keys;
    for (const auto& [key, entry] : answerDict_)
        keys.push_back(key);
    for (const auto& key : keys) {
        auto it = answerDict_.find(key);
        if (it == answerDict_.end() || it->second.submited)
            continue;
        AnswerSend& entry = it->second;
        // Set before the checks, so an entry skipped below (unreadable file, unusable answer) is
        // not tried again until store replaces it.
        entry.submited = true;
        Json record = {{"eventCode", entry.event_code}, {"answer", ""}, {"classId", entry.class_id},
                       {"studentId", entry.student_id}, {"questionType", entry.questionType}, {"questionId", entry.questionId}};
        std::optional<HTTPBody::AnswerFile> file;
        // Type "text" with "abc" puts "abc" in the record; "record_audio" with a readable path
        // leaves "answer" empty and attaches the file.
        if (entry.answer.is_string()) {
            if (isPlainType(entry.questionType)) {
                record["answer"] = entry.answer;
            } else if (readable(entry.filePath)) {
                // The bytes stay on disk until the request is sent.
                file = HTTPBody::AnswerFile::fromURL(std::filesystem::path(entry.filePath).filename().string(), entry.filePath);
            } else {
                print("File path is empty or the file could not be read.");
                continue;
            }
        } else if (entry.answer.is_array()) {
            if (!isPlainType(entry.questionType)) {
                print("File path is empty or the file could not be read.");
                continue;
            }
            record["answer"] = entry.answer;
        } else {
            continue; // numbers, Booleans and maps are no answer the server takes
        }
        if (file) {
            // fileCounter_ never resets, so keys stay unique across rounds: a file pending as
            // file_0 keeps that key when resent beside a new file_1.
            const std::string fileKey = "file_" + std::to_string(fileCounter_);
            filesAnswers_.emplace_back(fileKey, std::move(*file));
            record["file_key"] = fileKey;
            ++fileCounter_;
        }
        // Appended after the records still pending from refused rounds.
        studentAnswers_.push_back(std::move(record));
    }
    sendAnswers();
}

void ExamMode::sendAnswers()
{
    if (studentAnswers_.empty()) {
        isProcessingAnswers_ = false;
        finishIfExamEnded();
        return;
    }
    // Built records wait in studentAnswers_ and go with the first round after the exam data
    // arrives.
    if (!eventClassData_) {
        // Nothing names the exam yet: the records wait for the exam data.
        isProcessingAnswers_ = false;
        return;
    }
    // The counts mark what this request carries, so acceptance erases exactly that prefix.
    const std::size_t sentAnswers = studentAnswers_.size();
    const std::size_t sentFiles = filesAnswers_.size();
    std::weak_ptr<bool> alive = alive_;
    services_.server.submitAnswers({eventClassData_->eventID, eventClassData_->classID, studentAnswers_, filesAnswers_},
                                   [this, alive, sentAnswers, sentFiles](const std::optional<std::string>& error,
                                                                         const std::string& body) {
                                       if (alive.lock())
                                           answerReply(error, body, sentAnswers, sentFiles);
                                   });
}

void ExamMode::answerReply(const std::optional<std::string>& error, const std::string& body, std::size_t sentAnswers,
                           std::size_t sentFiles)
{
    // Whatever went wrong, the records stay and the next round sends them again.
    isProcessingAnswers_ = false;
    // Accepted: the sent prefix goes; once the exam has ended another round runs at once, ending
    // in finishIfExamEnded when nothing is left.
    if (ExamModeServer::accepted(error, body)) {
        studentAnswers_.erase(studentAnswers_.begin(), studentAnswers_.begin() + static_cast<std::ptrdiff_t>(sentAnswers));
        filesAnswers_.erase(filesAnswers_.begin(), filesAnswers_.begin() + static_cast<std::ptrdiff_t>(sentFiles));
        // After the end, an answer stored while this round was on its way (the last words of a
        // text, a recording the end cut short) goes at once; the exam mode finishes only after it.
        if (services_.examEnded && services_.examEnded())
            processAnswers();
        return;
    }
    // The diagnostic names the first case that fits; the records stay for the next timer round or
    // flush.
    if (error)
        print("Error sending answers: " + *error);
    else if (body.empty() || !isValidUtf8(body))
        print("No data received or data is nil");
    else if (!json::parse(body))
        print("Error parsing JSON: the answer is not JSON");
    else
        print("The server did not accept the answers: " + body.substr(0, 200));
}

void ExamMode::finishIfExamEnded()
{
    // Reached only when nothing is pending; finished_ makes it run once, and after it
    // processAnswers returns at once.
    if (finished_ || !services_.examEnded || !services_.examEnded())
        return;
    finished_ = true;
    timer_.invalidate();
    if (services_.answersSent)
        services_.answersSent();
}

} // namespace veyla
