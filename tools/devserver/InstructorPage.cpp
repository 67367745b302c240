/*
 * Renders the instructor's HTML page from what the server has recorded, and handles the two
 * actions the page leads to: posting a chat message and fetching a stored file. Page groups
 * registered students, and anyone else who uploaded, chatted or sent answers, by event, then
 * writes for each student the cheating episodes, the last report.csv as a table, exam files, the
 * latest live pictures, the chat in time order and the submitted answers. All recorded text goes
 * through escapeHtml, which also replaces invalid UTF-8 and control bytes. instructorMessage
 * checks a posted form and builds the broker topic and JSON payload, and instructorFile maps a
 * files route to a stored file inside the data folder with a content type.
 */
#include "InstructorPage.h"

#include "Multipart.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace veyla::devserver {

namespace {

namespace fs = std::filesystem;

// Written in place of each invalid byte and each control byte that escapeHtml refuses.
const char* const replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    // The second byte is normally 80..BF; after E0, ED, F0 and F4 it is narrowed to refuse
    // overlong forms, surrogates and values beyond the Unicode range, so E0 80 80 is refused
    // because after E0 it must be at least A0.
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0; // overlong
        if (c == 0xED)
            high = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + n > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

// Walks whole sequences; one invalid sequence makes the text invalid, and the empty string is
// valid.
bool validUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Strings as they are, null as empty, anything else as compact JSON with bad UTF-8 replaced
// instead of throwing.
std::string text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The same for ordered JSON, so answer cells keep the member order the client sent.
std::string orderedText(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Lowercases byte by byte, so "A.JPG" gives ".jpg"; a name without an extension gives empty.
std::string lowerExtension(const std::string& name)
{
    std::string ext = fs::path(name).extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool isPicture(const std::string& name)
{
    static const std::set<std::string> kinds = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
    return kinds.count(lowerExtension(name)) > 0;
}

// The last path component of an endpoint: "/external_notifications/faces/" -> "faces".
std::string endpointName(const std::string& path)
{
    std::string p = path;
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A stored file inside the data folder; empty when the index points anywhere else.
fs::path storedFile(const fs::path& dataDir, const std::string& stored)
{
    // Both paths have existing symlinks resolved before the prefix test, and the root plus "/"
    // must prefix the file, so the data folder itself and a sibling such as "<data>-old" are
    // refused; the target must also be a regular file.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(dataDir, ec);
    if (ec)
        return {};
    const fs::path file = fs::weakly_canonical(stored, ec);
    if (ec || file.string().rfind(root.string() + "/", 0) != 0 || !fs::is_regular_file(file, ec))
        return {};
    return file;
}

// Reads at most limit bytes; a file that cannot be opened gives an empty string because gcount is
// 0.
std::string readPrefix(const fs::path& file, std::size_t limit)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Whole bytes below 1024; rounded kilobytes below 1 MiB (1536 gives "2 kB"); otherwise megabytes
// with one decimal (1572864 gives "1.5 MB").
std::string sizeText(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024)
        return std::to_string((bytes + 512) / 1024) + " kB";
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << static_cast<double>(bytes) / (1024.0 * 1024.0) << " MB";
    return out.str();
}

const char* const style = R"(
body { font: 15px/1.45 "DejaVu Sans", sans-serif; margin: 0; color: #1d2430; background: #f4f6f9; }
header { background: #24364f; color: #fff; padding: 14px 28px; }
header h1 { margin: 0 0 4px; font-size: 22px; }
header p { margin: 0; color: #d5deea; }
main { padding: 8px 28px 40px; }
nav { margin: 12px 0; }
nav a { margin-right: 14px; }
section.event { margin-top: 22px; }
h2 { font-size: 19px; border-bottom: 2px solid #24364f; padding-bottom: 4px; }
article.student { background: #fff; border: 1px solid #cfd6e0; border-radius: 6px; padding: 10px 18px 14px; margin: 14px 0; }
h3 { margin: 4px 0; font-size: 18px; }
h4 { margin: 16px 0 6px; font-size: 15px; color: #24364f; }
.meta, .none, .note { color: #566275; }
.code { font-family: "DejaVu Sans Mono", monospace; font-size: 13px; color: #566275; }
.episodes { display: flex; flex-wrap: wrap; gap: 12px; }
figure.episode { margin: 0; width: 176px; border: 1px solid #d9dee6; border-radius: 4px; padding: 6px; background: #fafbfc; }
figure.episode img { width: 164px; height: 123px; object-fit: cover; display: block; background: #e4e8ee; }
figure.episode figcaption { font-size: 13px; margin-top: 4px; overflow-wrap: anywhere; }
table { border-collapse: collapse; font-size: 14px; }
th, td { border: 1px solid #cfd6e0; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #e9edf3; }
ol.chat { padding-left: 20px; }
ol.chat time { color: #566275; font-size: 13px; margin-right: 8px; }
ol.chat .sent { color: #1b5e20; }
form.send { margin: 8px 0; }
form.send input[type=text] { font: inherit; padding: 3px 6px; }
form.send button { font: inherit; padding: 3px 14px; }
pre { background: #eef1f5; padding: 8px; overflow-x: auto; white-space: pre-wrap; overflow-wrap: anywhere; font-size: 13px; }
summary { cursor: pointer; color: #24364f; }
a { color: #1a57a6; }
)";

// Builds one page into out_; it holds a reference to the data, which must outlive render, and
// indexes uploads by stored path so answer files can link to them.
class Page {
public:
    explicit Page(const InstructorData& data) : data_(data)
    {
        // A later upload with the same stored path overwrites the id.
        for (const auto& u : data.uploads)
            if (u.contains("stored_path") && u["stored_path"].is_string())
                uploadByPath_[u["stored_path"].get<std::string>()] = u.value("id", std::int64_t{0});
    }

    // Meant to run once per Page, since out_ only grows; links and sections are numbered in the
    // same map order, so each "#event-n" link finds its section.
    std::string render()
    {
        out_ << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Veyla instructor</title><style>" << style
             << "</style></head><body>\n<header><h1>Instructor</h1><p>What veyla-devserver has received, per event and student. "
                "Reload the page to see what arrived since.</p></header>\n<main>\n";
        const auto events = eventsWithStudents();
        if (events.empty()) {
            out_ << "<p class=\"none\" id=\"empty\">No student has joined an event yet.</p>\n";
        } else {
            out_ << "<nav aria-label=\"Events\">";
            int n = 0;
            for (const auto& [code, students] : events)
                out_ << "<a href=\"#event-" << n++ << "\">" << escapeHtml(eventName(code)) << "</a>";
            out_ << "</nav>\n";
            messageHelp();
            n = 0;
            for (const auto& [code, students] : events)
                event(n++, code, students);
        }
        out_ << "</main></body></html>\n";
        return out_.str();
    }

private:
    struct Student {
        std::string key; // the student code as the client sends it
        std::string name;
        Json row; // the registration, null for a sender the server never registered
    };

    // A missing member gives an empty string.
    static std::string key(const Json& row, const char* member) { return text(row.value(member, Json())); }

    // Event code -> its students: the registered ones by code, then anyone else who sent something.
    std::map<std::string, std::vector<Student>> eventsWithStudents() const
    {
        // seen keeps one entry per event and student: registered students come first in
        // registration order, then senders of uploads, chats and answers, in that order.
        std::map<std::string, std::vector<Student>> events;
        std::map<std::string, std::set<std::string>> seen;
        for (const auto& s : data_.students) {
            const std::string event = key(s, "event"), code = key(s, "code");
            // A second registration of the same code in the same event is ignored; the first row
            // wins.
            if (seen[event].insert(code).second)
                events[event].push_back({code, key(s, "name"), s});
        }
        // Senders with no registration get a null row, and an empty student code gets a
        // placeholder name.
        auto others = [&](const Json& rows) {
            for (const auto& r : rows) {
                const std::string event = key(r, "event"), student = key(r, "student");
                if (seen[event].insert(student).second)
                    events[event].push_back({student, student.empty() ? "(no student named)" : student, Json()});
            }
        };
        others(data_.uploads);
        others(data_.chats);
        others(data_.answers);
        return events;
    }

    // Uses the first event with a matching code and an eve_name, shown as "Name (code)"; otherwise
    // the bare code, or a placeholder for an empty one.
    std::string eventName(const std::string& code) const
    {
        for (const auto& e : data_.events)
            if (e.is_object() && text(e.value("code", Json())) == code && e.contains("eve_name"))
                return text(e["eve_name"]) + " (" + code + ")";
        return code.empty() ? "(no event code)" : code;
    }

    // The id selects the file; the name is appended percent-encoded only so a saved link carries a
    // readable name, since instructorFile ignores it.
    static std::string fileUrl(const Json& upload)
    {
        return "/instructor/files/" + std::to_string(upload.value("id", std::int64_t{0})) + "/" +
               percentEncode(text(upload.value("file_name", Json())));
    }

    // Linear scan matching both the event and the student text.
    std::vector<Json> rowsOf(const Json& rows, const std::string& event, const std::string& student) const
    {
        std::vector<Json> out;
        for (const auto& r : rows)
            if (key(r, "event") == event && key(r, "student") == student)
                out.push_back(r);
        return out;
    }

    // With a broker, the page posts messages itself; without one it explains how to publish by
    // hand.
    void messageHelp()
    {
        if (!data_.broker.empty()) {
            out_ << "<p class=\"note\">Messages typed below go to the students through the broker at "
                 << escapeHtml(data_.broker) << ".</p>\n";
            return;
        }
        out_ << "<details class=\"help\"><summary>How to send messages to students</summary>\n"
                "<p>Messages go to the students through the broker; this server was started without <code>--broker</code>. "
                "With <code>scripts/demo</code> running, make the instructor's key once, then publish with "
                "<code>mosquitto_pub</code>: each student below shows the command for a private message, each event the "
                "one for a public message. Other types: <code>worning_chat</code> (the recorded-session warning), "
                "<code>diff_in_duration</code> (minutes added), <code>remove_student</code> (value <code>true</code>).</p>\n"
                "<pre>openssl pkcs12 -in build/resources/dev-certs/Certificate.p12 -nodes -passin pass:vy -out instructor.pem</pre>"
                "</details>\n";
    }

    // A form that posts one message; Return in its field sends it.
    void messageForm(const std::string& event, const std::string& student, const char* type, const std::string& label)
    {
        // The hidden fields carry what instructorMessage reads back; a public form sends an empty
        // student.
        out_ << "<form class=\"send\" method=\"post\" action=\"/instructor/messages\">"
             << "<input type=\"hidden\" name=\"event\" value=\"" << escapeHtml(event) << "\">"
             << "<input type=\"hidden\" name=\"student\" value=\"" << escapeHtml(student) << "\">"
             << "<input type=\"hidden\" name=\"type\" value=\"" << type << "\">"
             << "<label>" << escapeHtml(label) << " <input type=\"text\" name=\"text\" required maxlength=\"2000\" size=\"60\"></label> "
             << "<button type=\"submit\">Send</button></form>\n";
    }

    // The topic and payload are single-quoted for a POSIX shell, so spaces and quotes in codes or
    // text survive the command line.
    static std::string publishCommand(const std::string& topic, const std::string& type, const std::string& value)
    {
        const Json payload = {{"user", "instructor"}, {"type", type}, {"value", value}};
        return "mosquitto_pub -h 127.0.0.1 -p 8883 --cafile build/resources/dev-certs/ca.pem --cert instructor.pem "
               "--key instructor.pem -q 1 -t " +
               shellQuoted(topic) + " -m " + shellQuoted(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    void event(int n, const std::string& code, const std::vector<Student>& students)
    {
        out_ << "<section class=\"event\" id=\"event-" << n << "\"><h2>" << escapeHtml(eventName(code)) << "</h2>\n";
        if (!data_.broker.empty()) {
            messageForm(code, "", "public_chat", "Public message to everyone in this event:");
            // Public messages are this event's sent rows whose student is empty.
            std::vector<Json> sent;
            for (const auto& m : data_.sent)
                if (key(m, "event") == code && key(m, "student").empty())
                    sent.push_back(m);
            if (!sent.empty()) {
                out_ << "<ol class=\"chat public\">";
                for (const auto& m : sent)
                    out_ << "<li><time>" << escapeHtml(key(m, "sent_at")) << " UTC</time><span class=\"sent\">"
                         << escapeHtml(key(m, "message")) << "</span></li>";
                out_ << "</ol>\n";
            }
        } else {
            out_ << "<details><summary>Public message to everyone in this event</summary><pre>"
                 << escapeHtml(publishCommand(code, "public_chat", "The exam ends in ten minutes.")) << "</pre></details>\n";
        }
        for (const auto& s : students)
            student(code, s);
        out_ << "</section>\n";
    }

    void student(const std::string& event, const Student& s)
    {
        out_ << "<article class=\"student\" data-student=\"" << escapeHtml(s.key) << "\"><h3 class=\"name\">" << escapeHtml(s.name)
             << "</h3>\n<p class=\"meta\">Student code <span class=\"code\">" << escapeHtml(s.key) << "</span>";
        if (s.row.is_object()) {
            if (s.row.contains("joined_at") && s.row["joined_at"].is_string())
                out_ << " · joined " << escapeHtml(s.row["joined_at"].get<std::string>()) << " UTC";
            // Only a numeric started_at counts as started.
            out_ << (s.row.value("started_at", Json()).is_number() ? " · exam started" : " · exam not started");
        } else {
            out_ << " · not registered through the login";
        }
        out_ << "</p>\n";

        // From upload_single_cheat, report.csv is the report, names with the recording prefixes
        // are episodes and the rest are exam files; the four live endpoints are live pictures;
        // answer uploads are left out, and any other endpoint counts as an episode.
        std::vector<Json> episodes, report, files, live;
        for (const auto& u : rowsOf(data_.uploads, event, s.key)) {
            const std::string endpoint = endpointName(key(u, "endpoint"));
            const std::string name = key(u, "file_name");
            if (endpoint == "upload_single_cheat") {
                if (name == "report.csv")
                    report.push_back(u);
                else if (startsWith(name, "Face_cheat_") || startsWith(name, "Program_cheat_") || startsWith(name, "Audio_cheat_") ||
                         startsWith(name, "Internet_") || startsWith(name, "Mobile_Companion_Connection_"))
                    episodes.push_back(u);
                else
                    files.push_back(u);
            } else if (endpoint == "upload_cam" || endpoint == "upload_screen" || endpoint == "upload_for_monitor" ||
                       endpoint == "upload_rear_stream") {
                live.push_back(u);
            } else if (endpoint != "pc_submit_answers2") {
                episodes.push_back(u);
            }
        }
        episodeList(episodes);
        reportTable(report);
        out_ << "<h4>Exam files</h4>\n";
        links(files, "files");
        livePictures(live);
        chat(event, s.key);
        answers(event, s.key);
        out_ << "</article>\n";
    }

    // Maps an endpoint to a label and a detail from the upload's params; for a recording the
    // detail is the file name up to its first underscore, so "Face_cheat_3.mp4" gives "Face".
    static std::pair<std::string, std::string> episodeKind(const Json& u)
    {
        const std::string endpoint = endpointName(text(u.value("endpoint", Json())));
        const Json params = u.value("params", Json::object());
        const auto param = [&](const char* k) { return params.is_object() ? text(params.value(k, Json())) : std::string(); };
        // "matched" only when the posative parameter is exactly the text "True".
        const auto matched = [&] { return param("posative") == "True" ? "matched" : "not matched"; };
        if (endpoint == "faces")
            return {"Face", param("stat")};
        if (endpoint == "open_program")
            return {"Program", param("names")};
        if (endpoint == "audio_cheat")
            return {"Audio", ""};
        if (endpoint == "student_identification")
            return {"Identification", matched()};
        if (endpoint == "allow_manual_admission")
            return {"Manual admission", matched()};
        if (endpoint == "allow_no_mobile")
            return {"Companion", ""};
        if (endpoint == "upload_single_cheat") {
            const std::string name = text(u.value("file_name", Json()));
            return {"Recording", name.substr(0, name.find('_'))};
        }
        return {endpoint, ""};
    }

    // Prefers the client's ctime parameter, marked as the student's clock; otherwise the server's
    // receive time in UTC.
    static std::string timeOf(const Json& u)
    {
        const Json params = u.value("params", Json::object());
        if (params.is_object() && params.contains("ctime"))
            return text(params["ctime"]) + " on the student's clock";
        return text(u.value("received_at", Json())) + " UTC";
    }

    void episodeList(const std::vector<Json>& episodes)
    {
        out_ << "<h4>Cheating episodes</h4>\n";
        if (episodes.empty()) {
            out_ << "<p class=\"none\">None received.</p>\n";
            return;
        }
        out_ << "<div class=\"episodes\">";
        for (const auto& u : episodes) {
            const auto [kind, detail] = episodeKind(u);
            const std::string name = text(u.value("file_name", Json()));
            const std::string url = escapeHtml(fileUrl(u));
            out_ << "<figure class=\"episode\">";
            // Pictures get a thumbnail linking to the file; other files get a named link with
            // their size.
            if (isPicture(name))
                out_ << "<a href=\"" << url << "\"><img class=\"thumbnail\" loading=\"lazy\" src=\"" << url << "\" alt=\"" << escapeHtml(kind + " " + name)
                     << "\"></a>";
            out_ << "<figcaption><strong>" << escapeHtml(kind) << "</strong>";
            if (!detail.empty())
                out_ << ": " << escapeHtml(detail);
            out_ << "<br>" << escapeHtml(timeOf(u)) << "<br>";
            if (!isPicture(name))
                out_ << "<a class=\"media\" href=\"" << url << "\">" << escapeHtml(name) << "</a> ("
                     << sizeText(u.value("size", std::uint64_t{0})) << ")";
            else
                out_ << "<span class=\"code\">" << escapeHtml(name) << "</span>";
            out_ << "</figcaption></figure>";
        }
        out_ << "</div>\n";
    }

    void reportTable(const std::vector<Json>& reports)
    {
        out_ << "<h4>Report</h4>\n";
        if (reports.empty()) {
            out_ << "<p class=\"none\">No report.csv received.</p>\n";
            return;
        }
        // Only the last report received is drawn; the note counts the earlier ones.
        const Json& last = reports.back();
        const fs::path file = storedFile(data_.dataDir, key(last, "stored_path"));
        if (file.empty()) {
            out_ << "<p class=\"none\">The stored report is missing.</p>\n";
            return;
        }
        // Reads and parses at most 4 MiB (4 << 20 bytes); the note says so when the recorded size
        // is larger.
        constexpr std::size_t limit = 4u << 20;
        const auto rows = csvRows(readPrefix(file, limit));
        out_ << "<p class=\"note\">Received " << escapeHtml(timeOf(last)) << ": <a href=\"" << escapeHtml(fileUrl(last))
             << "\">report.csv</a>";
        if (reports.size() > 1)
            out_ << " (the last of " << reports.size() << ")";
        if (last.value("size", std::uint64_t{0}) > limit)
            out_ << ", its first 4 MiB";
        out_ << "</p>\n";
        if (rows.empty())
            return;
        // The client writes the description unquoted: cells past the header's belong to it.
        const std::size_t width = std::max<std::size_t>(rows.front().size(), 1);
        out_ << "<table class=\"report\">";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::vector<std::string> cells = rows[r];
            // With a 3-cell header, the row a,b,c,d becomes a, b and "c,d"; shorter rows are then
            // padded with empty cells.
            if (cells.size() > width) {
                for (std::size_t i = width; i < cells.size(); ++i)
                    cells[width - 1] += "," + cells[i];
                cells.resize(width);
            }
            cells.resize(width);
            const char* tag = r == 0 ? "th" : "td";
            // The first row goes in thead and the body opens right after it.
            out_ << (r == 0 ? "<thead>" : "") << "<tr>";
            for (const auto& cell : cells)
                out_ << "<" << tag << ">" << escapeHtml(cell) << "</" << tag << ">";
            out_ << "</tr>" << (r == 0 ? "</thead><tbody>" : "");
        }
        out_ << "</tbody></table>\n";
    }

    void links(const std::vector<Json>& uploads, const char* what)
    {
        if (uploads.empty()) {
            out_ << "<p class=\"none\">No " << what << " received.</p>\n";
            return;
        }
        out_ << "<ul>";
        for (const auto& u : uploads)
            out_ << "<li><a href=\"" << escapeHtml(fileUrl(u)) << "\">" << escapeHtml(text(u.value("file_name", Json()))) << "</a> ("
                 << sizeText(u.value("size", std::uint64_t{0})) << ", " << escapeHtml(timeOf(u)) << ")</li>";
        out_ << "</ul>\n";
    }

    void livePictures(const std::vector<Json>& live)
    {
        if (live.empty())
            return;
        // Only the latest of each kind: a live monitor sends one every few seconds.
        std::map<std::string, std::pair<Json, int>> latest;
        for (const auto& u : live) {
            auto& [row, count] = latest[endpointName(key(u, "endpoint"))];
            row = u;
            ++count;
        }
        static const std::map<std::string, std::string> titles = {
            {"upload_cam", "Camera"}, {"upload_screen", "Screen"}, {"upload_for_monitor", "Monitor"}, {"upload_rear_stream", "Companion camera"}};
        out_ << "<h4>Live pictures</h4>\n<div class=\"episodes\">";
        for (const auto& [endpoint, entry] : latest) {
            const auto& [u, count] = entry;
            // Endpoints without a title show their own name.
            const auto title = titles.count(endpoint) ? titles.at(endpoint) : endpoint;
            const std::string url = escapeHtml(fileUrl(u));
            out_ << "<figure class=\"episode\">";
            if (isPicture(key(u, "file_name")))
                out_ << "<a href=\"" << url << "\"><img loading=\"lazy\" src=\"" << url << "\" alt=\"" << escapeHtml(title) << "\"></a>";
            out_ << "<figcaption><strong>" << escapeHtml(title) << "</strong>, the last of " << count << "<br>" << escapeHtml(timeOf(u))
                 << "</figcaption></figure>";
        }
        out_ << "</div>\n";
    }

    void chat(const std::string& event, const std::string& student)
    {
        out_ << "<h4>Chat</h4>\n";
        // Both ways in time order: the student's messages and the instructor's private ones.
        struct Line {
            std::string time, who, text, css;
        };
        std::vector<Line> lines;
        for (const auto& m : rowsOf(data_.chats, event, student))
            lines.push_back({key(m, "received_at"), "Student", key(m, "message"), "message"});
        for (const auto& m : data_.sent)
            if (key(m, "event") == event && key(m, "student") == student)
                lines.push_back({key(m, "sent_at"), "Instructor", key(m, "message"), "sent"});
        // Stable sort on the time text keeps equal times in gathering order, student lines before
        // instructor lines; the order is a plain string comparison.
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.time < b.time; });
        if (lines.empty()) {
            out_ << "<p class=\"none\">No messages yet.</p>\n";
        } else {
            out_ << "<ol class=\"chat\">";
            for (const auto& l : lines)
                out_ << "<li><time>" << escapeHtml(l.time) << " UTC</time><strong>" << l.who << ":</strong> <span class=\"" << l.css
                     << "\">" << escapeHtml(l.text) << "</span></li>";
            out_ << "</ol>\n";
        }
        if (!data_.broker.empty())
            messageForm(event, student, "private_chat", "Private message:");
        else
            out_ << "<details><summary>Send a private message</summary><pre>"
                 << escapeHtml(publishCommand(event + "/" + student, "private_chat", "Please look at the camera.")) << "</pre></details>\n";
    }

    void answers(const std::string& event, const std::string& student)
    {
        const auto rounds = rowsOf(data_.answers, event, student);
        if (rounds.empty())
            return;
        out_ << "<h4>Exam answers</h4>\n";
        for (const auto& a : rounds) {
            out_ << "<div class=\"answers\"><p class=\"note\">Received " << escapeHtml(key(a, "received_at")) << " UTC, class "
                 << escapeHtml(key(a, "class_id")) << "</p>";
            // Read again in the order sent: the columns follow the page's own order.
            const auto parsed = nlohmann::ordered_json::parse(key(a, "answers"), nullptr, false);
            // A table only for a non-empty array of objects; columns are the union of member names
            // in first-seen order, and a missing member gives an empty cell.
            if (parsed.is_array() && !parsed.empty() &&
                std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::ordered_json& j) { return j.is_object(); })) {
                std::vector<std::string> columns;
                for (const auto& item : parsed)
                    for (const auto& [k, v] : item.items())
                        if (std::find(columns.begin(), columns.end(), k) == columns.end())
                            columns.push_back(k);
                out_ << "<table class=\"answers\"><thead><tr>";
                for (const auto& c : columns)
                    out_ << "<th>" << escapeHtml(c) << "</th>";
                out_ << "</tr></thead><tbody>";
                for (const auto& item : parsed) {
                    out_ << "<tr>";
                    for (const auto& c : columns)
                        out_ << "<td>" << escapeHtml(item.contains(c) ? orderedText(item[c]) : std::string()) << "</td>";
                    out_ << "</tr>";
                }
                out_ << "</tbody></table>";
            } else {
                // Other JSON is pretty-printed; text that is not JSON is shown raw.
                out_ << "<pre>"
                     << escapeHtml(parsed.is_discarded() ? key(a, "answers") : parsed.dump(2, ' ', false, Json::error_handler_t::replace))
                     << "</pre>";
            }
            const Json files = a.value("files", Json::array());
            if (files.is_array() && !files.empty()) {
                out_ << "<ul>";
                for (const auto& f : files) {
                    // A file links only when an upload has the same stored path; otherwise its
                    // name is shown plain.
                    const auto it = uploadByPath_.find(key(f, "storedPath"));
                    const std::string name = key(f, "fileName");
                    out_ << "<li>" << escapeHtml(key(f, "field")) << ": ";
                    if (it != uploadByPath_.end())
                        out_ << "<a href=\"/instructor/files/" << it->second << "/" << escapeHtml(percentEncode(name)) << "\">"
                             << escapeHtml(name) << "</a>";
                    else
                        out_ << escapeHtml(name);
                    out_ << " (" << sizeText(f.value("size", std::uint64_t{0})) << ")</li>";
                }
                out_ << "</ul>";
            }
            out_ << "</div>\n";
        }
    }

    const InstructorData& data_;
    std::map<std::string, std::int64_t> uploadByPath_;
    std::ostringstream out_;
};

} // namespace

// Valid multi-byte sequences are copied untouched; each invalid byte becomes the replacement and
// scanning resumes at the next byte; the five HTML-special characters become entities. "a<b" gives
// "a&lt;b".
std::string escapeHtml(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8Length(s, i);
        if (n == 0) {
            out += replacement;
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control bytes other than tab, newline and carriage return, and DEL, are replaced
            // too.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                out += replacement;
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

// Quoted cells may hold commas, line breaks and doubled quotes: x,"y,""z""" gives cells x and
// y,"z". CR, LF and CRLF each end a row, and an empty line gives a row with one empty cell.
std::vector<std::vector<std::string>> csvRows(std::string_view text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    bool atCellStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool startOfCell = atCellStart;
        atCellStart = false;
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && startOfCell) {
            // A quote opens a quoted cell only at its start; elsewhere it is the character.
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            atCellStart = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            atCellStart = true;
        } else {
            cell += c;
        }
    }
    // A last line without a line break still becomes a row, but a trailing line break adds no
    // empty row.
    if (!cell.empty() || !row.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string instructorPage(const InstructorData& data) { return Page(data).render(); }

// The last value of each known field wins; other fields are ignored. Checks run in a fixed order
// and only the first failure is reported.
InstructorMessage instructorMessage(const std::vector<std::pair<std::string, std::string>>& form)
{
    InstructorMessage m;
    for (const auto& [k, v] : form) {
        if (k == "event")
            m.event = v;
        else if (k == "student")
            m.student = v;
        else if (k == "type")
            m.type = v;
        else if (k == "text")
            m.text = v;
    }
    // Topic levels come from the page, but a forged form must not reach other topics.
    const auto level = [](const std::string& s) { return s.find_first_of(std::string("/+#\0", 4)) == std::string::npos; };
    // The level test refuses the topic separator, both wildcards and the NUL byte, so an event or
    // student code is one topic level.
    if (m.type != "private_chat" && m.type != "public_chat")
        m.error = "The message type must be private_chat or public_chat.";
    else if (m.event.empty() || !level(m.event))
        m.error = "The event code is missing or not one topic level.";
    else if (m.type == "private_chat" && (m.student.empty() || !level(m.student)))
        m.error = "A private message needs the student's code.";
    else if (m.text.find_first_not_of(" \t\r\n") == std::string::npos)
        m.error = "The message is empty.";
    else if (m.text.size() > 8000)
        m.error = "The message is longer than 8000 bytes.";
    else if (!validUtf8(m.text) || !validUtf8(m.event) || !validUtf8(m.student))
        m.error = "The message is not UTF-8 text.";
    if (!m.error.empty())
        return m;
    // A public message drops any student sent with it, so its topic is the event alone; a private
    // one goes to "<event>/<student>".
    if (m.type == "public_chat")
        m.student.clear();
    m.topic = m.type == "private_chat" ? m.event + "/" + m.student : m.event;
    // The same payload shape as the page's publish commands.
    m.payload = Json{{"user", "instructor"}, {"type", m.type}, {"value", m.text}}.dump();
    return m;
}

std::string instructorErrorPage(const std::string& message)
{
    // The message is escaped before going into the page.
    return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Not sent</title><style>") + style +
           "</style></head><body><header><h1>Not sent</h1></header><main><p class=\"error\">" + escapeHtml(message) +
           "</p><p><a href=\"/instructor/\">Back to the instructor page</a></p></main></body></html>\n";
}

InstructorFile instructorFile(const Json& uploads, const std::filesystem::path& dataDir, std::string_view route)
{
    // instructor/files/<id>[/<name>]: only the id counts.
    constexpr std::string_view prefix = "instructor/files/";
    InstructorFile answer;
    if (route.substr(0, prefix.size()) != prefix)
        return answer;
    std::string_view rest = route.substr(prefix.size());
    rest = rest.substr(0, rest.find('/'));
    // One to 18 digits always fit in int64, so stoll cannot overflow; "instructor/files/12/x.png"
    // gives id 12.
    if (rest.empty() || rest.size() > 18 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return answer;
    const std::int64_t id = std::stoll(std::string(rest));
    // The first upload with that id decides; if its stored path is outside the data folder or not
    // a regular file, the answer returns without status 200.
    for (const auto& u : uploads) {
        if (u.value("id", std::int64_t{-1}) != id)
            continue;
        answer.file = storedFile(dataDir, text(u.value("stored_path", Json())));
        if (answer.file.empty())
            return answer;
        answer.status = 200;
        // Shown inline only where a browser cannot run anything from it.
        static const std::map<std::string, std::string> inline_ = {
            {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},  {".png", "image/png"},  {".gif", "image/gif"},
            {".webp", "image/webp"}, {".bmp", "image/bmp"},   {".mp4", "video/mp4"},  {".webm", "video/webm"},
            {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},   {".m4a", "audio/mp4"},  {".aac", "audio/aac"},
            {".ogg", "audio/ogg"},   {".pdf", "application/pdf"}, {".csv", "text/plain; charset=utf-8"},
            {".txt", "text/plain; charset=utf-8"}, {".log", "text/plain; charset=utf-8"}};
        // The type comes from the recorded file_name's lowercased extension; anything not listed
        // goes out as an octet stream marked as an attachment.
        const auto type = inline_.find(lowerExtension(text(u.value("file_name", Json()))));
        if (type != inline_.end()) {
            answer.contentType = type->second;
        } else {
            answer.contentType = "application/octet-stream";
            answer.attachment = true;
        }
        return answer;
    }
    return answer;
}

} // namespace veyla::devserver
