#pragma once

#include "model/JsonReaders.h"

#include <cstdint>
#include <optional>
#include <string>

namespace veyla {

// The records the in-app exam page and the server exchange with the client. The answer
// itself stays a JSON value (text, number, Boolean, map or list), as the page sent it.

// Class and event of the running exam, from the exam-data answer.
struct EventClassData {
    std::int64_t classID = 0;
    std::string eventID;

    // Both "class_id" (an integer) and "event_id" (text) are required.
    static std::optional<EventClassData> decode(const Json& object);
};

// A recording or file request from the page.
struct VideoAudioData {
    std::string questionId;
    std::string mediaType;

    // Both members are required text; `error` says what is wrong otherwise.
    static std::optional<VideoAudioData> decode(const Json& object, std::string& error);
};

// An answer message from the page. Every member may be missing.
struct QuestionAnswer {
    std::optional<std::string> questionId;
    std::optional<std::string> questionType;
    std::optional<Json> studentAnswer;
    std::optional<std::int64_t> isLastQuestion;

    static std::optional<QuestionAnswer> decode(const Json& object, std::string& error);
};

// The latest answer to one question and whether an upload round has taken it.
struct AnswerSend {
    std::string event_code;
    Json answer = "";
    std::int64_t class_id = 0;
    std::int64_t student_id = 0;
    std::string questionType;
    std::string questionId;
    std::string filePath = " ";
    bool submited = false;
};

} // namespace veyla
