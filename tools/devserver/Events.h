#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace veyla::devserver {

using Json = nlohmann::json;

// The exam events the server knows, from the events file and the admin API. An event is a
// JSON object: "code" names it; the members the client reads ("microphone", "recording_type",
// "allowed_w" ...) are answered as given (lists may be JSON arrays); the server's own members
// are "trial", "students", "state", "instructor", "examData", "brandFile", "brandDisposition"
// (the brand answer's Content-Disposition as sent, e.g. with a quoted name), "scanImages",
// "studentImageFile" and "recordingPrograms".
class Events {
public:
    // Throws std::runtime_error naming the file and the fault when it cannot be used.
    void loadFile(const std::filesystem::path& file);
    void load(const Json& document, const std::filesystem::path& baseDir);
    // Throws std::invalid_argument when the event is not an object with a text "code".
    void upsert(Json event);
    std::optional<Json> find(const std::string& code) const;
    // The event answered for codes the server does not know where a refusal would help nobody.
    Json fallback() const;
    Json list() const;
    Json global(const std::string& key) const;
    // A file named in the events file, relative to that file's folder.
    std::filesystem::path resolve(const std::string& name) const;

    // The members of an event as the client reads them: defaults filled in, the server's own
    // members left out, lists written as the server's list text "['a', 'b']".
    static Json answerMembers(const Json& event);
    static bool isServerMember(const std::string& key);

private:
    mutable std::mutex mutex_; // guards everything below
    std::map<std::string, Json> events_;
    std::string firstCode_;
    Json globals_ = Json::object();
    std::filesystem::path baseDir_;
};

} // namespace veyla::devserver
