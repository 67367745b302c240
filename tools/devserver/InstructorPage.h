#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla::devserver {

using Json = nlohmann::json;

// Text for an HTML page: markup characters become entities and invalid UTF-8 becomes U+FFFD,
// so whatever a student or a file holds is shown, never run.
std::string escapeHtml(std::string_view text);

// The rows of a CSV text: quoted cells ("a, ""b""") are read as such, lines end with LF or
// CRLF. An empty text has no rows.
std::vector<std::vector<std::string>> csvRows(std::string_view text);

// Quotes a text for a POSIX shell, for the command lines the page shows.
std::string shellQuoted(std::string_view text);

// What the server holds, as its admin API lists it.
struct InstructorData {
    Json events = Json::array();
    Json students = Json::array();
    Json uploads = Json::array();
    Json chats = Json::array();
    Json answers = Json::array();
    Json sent = Json::array(); // messages the page published
    std::filesystem::path dataDir;
    std::string broker; // "host:port" when the page can publish messages, empty when not
};

// The instructor page ("/instructor/"): every event's students with their episodes (pictures
// as thumbnails, recordings as links), the rows of their last report.csv, exam files, chat and
// exam-mode answers. Server-rendered; the page needs no script. Its message forms post to
// "/instructor/messages" when a broker is set, otherwise it shows the mosquitto_pub commands.
std::string instructorPage(const InstructorData& data);

// A message form's fields, checked: the MQTT topic and payload to publish, or what is wrong.
struct InstructorMessage {
    std::string error;
    std::string event, student, type, text;
    std::string topic, payload;
};
InstructorMessage instructorMessage(const std::vector<std::pair<std::string, std::string>>& form);

// A small page telling what went wrong, with the way back.
std::string instructorErrorPage(const std::string& message);

// A stored upload served at "/instructor/files/<id>/<name>": its file and how to send it.
struct InstructorFile {
    int status = 404;
    std::filesystem::path file;
    std::string contentType;
    bool attachment = false; // offered for download, never shown inside the browser
};
InstructorFile instructorFile(const Json& uploads, const std::filesystem::path& dataDir, std::string_view route);

} // namespace veyla::devserver
