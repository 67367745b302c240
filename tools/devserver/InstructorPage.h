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
    std::filesystem::path dataDir;
};

// The instructor page ("/instructor/"): every event's students with their episodes (pictures
// as thumbnails, recordings as links), the rows of their last report.csv, exam files, chat and
// exam-mode answers. Server-rendered; the page needs no script.
std::string instructorPage(const InstructorData& data);

// A stored upload served at "/instructor/files/<id>/<name>": its file and how to send it.
struct InstructorFile {
    int status = 404;
    std::filesystem::path file;
    std::string contentType;
    bool attachment = false; // offered for download, never shown inside the browser
};
InstructorFile instructorFile(const Json& uploads, const std::filesystem::path& dataDir, std::string_view route);

} // namespace veyla::devserver
