// The instructor page and its files over plain HTTP: what students and files send is shown as
// text, and only stored uploads are served.
#include "DevServer.h"
#include "RawHttp.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veyla::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
// The event code every request in these tests names. join, sendExam and the file-removal check all
// use it, so everything one student sends ends up under a single event.
const std::string trial = "5C07E2B1D49A0F3E8B6D21F";
// The name carries a script tag, an apostrophe, an ampersand and double quotes. The page test then
// checks that each is shown escaped (&lt;, &#39;, &amp;, &quot;) and none becomes markup.
const std::string hostileName = "<script>window.x=1</script> O'Neil & \"Co\"";

// Percent-encodes every byte except ASCII letters and digits, using upper-case hex. For example, a
// space becomes %20 and the byte 0xFF becomes %FF, so names and chat text with any bytes reach the
// form body unchanged.
std::string formEncoded(const std::string& text)
{
    std::string out;
    // Taking unsigned char keeps bytes above 0x7F positive. std::isalnum then gets a valid
    // argument, and c >> 4 indexes 8..15 of the hex table.
    for (unsigned char c : text) {
        static const char* hex = "0123456789ABCDEF";
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low nibble: '<' (0x3C) gives "%3C".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Joins the trial event through the client's form endpoint and returns student_code from the JSON
// answer as decimal text. at() throws if the answer lacks that key.
std::string join(DevServer& server, const std::string& name)
{
    const auto answer = raw::postForm(server.port(), "/mod_api/add_not_reg_student_new/", "e_code=" + trial + "&s_name=" + formEncoded(name));
    return std::to_string(nlohmann::json::parse(answer.body).at("student_code").get<int>());
}

// Scans the server's upload list for the first entry with this client file name and returns its
// id. The page links files as /instructor/files/<id>/<name>, so tests build the expected links
// from it. With no match it records a non-fatal failure and returns -1, so the test goes on and
// the link checks fail.
std::int64_t uploadId(DevServer& server, const std::string& fileName)
{
    for (const auto& u : server.uploads())
        if (u.fileName == fileName)
            return u.id;
    ADD_FAILURE() << fileName << " was not stored";
    return -1;
}

// The PNG signature plus plain text. The server only stores this and serves it back, so tests
// compare the bytes and the content type.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "not decoded here";

// One student's exam as the client sends it: episodes, report, recording, exam files, chat, answers.
std::string sendExam(DevServer& server)
{
    // The student code returned here is the one the coded posts below send as id, e_id or
    // studentId.
    const std::string sid = join(server, hostileName);
    // Each multipart post must get 200. The path is streamed into the failure message so a broken
    // step is named.
    auto post = [&](const char* path, std::vector<raw::Part> parts) {
        EXPECT_EQ(raw::postMultipart(server.port(), path, parts).status, 200) << path;
    };
    // ctime is the student's own clock value. The page shows it as "10:4:2 on the student's
    // clock".
    post("/external_notifications/faces/",
         {{"code", {}, trial}, {"id", {}, sid}, {"ctime", {}, "10:4:2"}, {"stat", {}, "Multiple faces detected"}, {"image", "face.png", png}});
    // Markup in the program names must appear escaped on the page, not as bold text.
    post("/external_notifications/open_program/", {{"code", {}, trial}, {"id", {}, sid}, {"names", {}, "<b>xterm</b>"}, {"image", "shot.jpg", "jpg"}});
    // Two camera uploads of the same name. The page counts both but shows only the last.
    post("/external_notifications/upload_cam/", {{"code", {}, trial}, {"e_id", {}, sid}, {"fimage", "cam.jpg", "1"}});
    post("/external_notifications/upload_cam/", {{"code", {}, trial}, {"e_id", {}, sid}, {"fimage", "cam.jpg", "2"}});
    // The client names the student of single uploads by name only.
    post("/external_notifications/upload_single_cheat/",
         {{"code", {}, trial}, {"s_name", {}, hostileName}, {"report", "report.csv", "old,report\n"}});
    // This second report must replace the first on the page. Its rows hold a markup description, a
    // quoted cell with a comma and doubled quotes, and an unquoted last cell whose comma must stay
    // inside that cell rather than add a seventh column.
    post("/external_notifications/upload_single_cheat/",
         {{"code", {}, trial},
          {"s_name", {}, hostileName},
          {"report", "report.csv",
           "Cheating type,Cheating attempt,Start Time,End Time,Duration (minutes),Description\r\n"
           "Visual,Cheating attempt 1,10:4:2,10:4:9,0:7,<img src=x onerror=\"window.x=2\">\r\n"
           "Program,Cheating attempt 1,10:5:0,10:5:3,0:3,\"quoted, \"\"cell\"\"\"\r\n"
           "Program,Cheating attempt 2,10:6:0,10:6:3,0:3,xterm, bash"}});
    // A recording name that embeds the student code. The page lists it as a media link, not a
    // thumbnail.
    post("/external_notifications/upload_single_cheat/",
         {{"code", {}, trial}, {"s_name", {}, hostileName}, {"report", "Face_cheat_" + sid + "_1.mp4", "mp4"}});
    // An HTML exam file whose content is a script. The page shows only its escaped name, and the
    // file itself is served as an attachment.
    post("/external_notifications/upload_single_cheat/",
         {{"code", {}, trial}, {"s_name", {}, hostileName}, {"report", "essay <1>.html", "<script>window.x=3</script>"}});
    // Chat goes as a plain form. The byte 0xFF is not valid UTF-8 and must reach the page as
    // U+FFFD.
    EXPECT_EQ(raw::postForm(server.port(), "/external_notifications/send_private_chat/",
                            "e_code=" + trial + "&e_id=" + sid + "&message=" + formEncoded("<i>help</i> \xff me"))
                  .status,
              200);
    // The answers are JSON text and are shown as a table. file_0 is shown as a link to the stored
    // upload.
    post("/examination/pc_submit_answers2/",
         {{"eventCode", {}, trial},
          {"classId", {}, "1"},
          {"studentId", {}, sid},
          {"answers", {}, R"([{"question_id": "q4", "answer": "<u>7</u> is prime"}])"},
          {"file_0", "solution.pdf", "%PDF-1.4"}});
    return sid;
}

TEST(DevServerInstructorPage, ShowsEachStudentsEvidenceWithTheirTextAsText)
{
    DevServer server;
    // Before anyone joins, the page still answers 200 with its empty-state line.
    const auto empty = raw::get(server.port(), "/instructor/");
    EXPECT_EQ(empty.status, 200);
    EXPECT_THAT(empty.body, HasSubstr("No student has joined an event yet."));

    const std::string sid = sendExam(server);
    // No trailing slash here, unlike the other requests, so both forms of the path must serve the
    // page.
    const auto page = raw::get(server.port(), "/instructor");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
    // With default-src 'none', a browser would run no script and load nothing outside the listed
    // sources even if escaping failed.
    EXPECT_THAT(page.headers.at("content-security-policy"), HasSubstr("default-src 'none'"));
    const std::string& html = page.body;

    // One student, the name as text; nothing from the student or the files became markup.
    EXPECT_THAT(html, HasSubstr("<h3 class=\"name\">&lt;script&gt;window.x=1&lt;/script&gt; O&#39;Neil &amp; &quot;Co&quot;</h3>"));
    // The code shown is the one join returned, although the report uploads named the student only
    // by name.
    EXPECT_THAT(html, HasSubstr("Student code <span class=\"code\">" + sid + "</span>"));
    // These three checks together cover the name, the report description and the program names:
    // none may appear as raw markup.
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    EXPECT_THAT(html, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(html, Not(HasSubstr("<b>xterm")));
    // find and rfind agree only if the marker occurs at most once. So name-only and coded uploads
    // must be grouped into one student block.
    EXPECT_EQ(html.find("class=\"student\""), html.rfind("class=\"student\""));

    // Episodes: pictures as thumbnails, the recording as a link.
    const std::string face = "/instructor/files/" + std::to_string(uploadId(server, "face.png")) + "/face.png";
    // The thumbnail's src is the id link built above, and loading is lazy.
    EXPECT_THAT(html, HasSubstr("<img class=\"thumbnail\" loading=\"lazy\" src=\"" + face + "\""));
    EXPECT_THAT(html, HasSubstr("<strong>Face</strong>: Multiple faces detected<br>10:4:2 on the student&#39;s clock"));
    EXPECT_THAT(html, HasSubstr("<strong>Program</strong>: &lt;b&gt;xterm&lt;/b&gt;"));
    const std::string video = "Face_cheat_" + sid + "_1.mp4";
    EXPECT_THAT(html, HasSubstr("<a class=\"media\" href=\"/instructor/files/" + std::to_string(uploadId(server, video)) + "/" + video +
                                "\">" + video + "</a>"));
    // Two camera posts were made, so the count is 2.
    EXPECT_THAT(html, HasSubstr("<strong>Camera</strong>, the last of 2"));

    // The last report's rows, quoted cells read, the unquoted description kept whole.
    EXPECT_THAT(html, HasSubstr("(the last of 2)"));
    // The first report's header cell "old" must not appear, because only the last report is shown.
    EXPECT_THAT(html, Not(HasSubstr("<th>old</th>")));
    EXPECT_THAT(html, HasSubstr("<th>Cheating type</th><th>Cheating attempt</th>"));
    EXPECT_THAT(html, HasSubstr("<td>0:7</td><td>&lt;img src=x onerror=&quot;window.x=2&quot;&gt;</td></tr>"));
    EXPECT_THAT(html, HasSubstr("<td>quoted, &quot;cell&quot;</td>"));
    EXPECT_THAT(html, HasSubstr("<td>xterm, bash</td>"));

    // Exam files, chat (bad bytes shown as U+FFFD), the private-message command, answers.
    EXPECT_THAT(html, HasSubstr(">essay &lt;1&gt;.html</a>"));
    EXPECT_THAT(html, HasSubstr("<span class=\"message\">&lt;i&gt;help&lt;/i&gt; \xEF\xBF\xBD me</span>"));
    // The private-message command is shown with the event/student topic in single quotes, which
    // come out as &#39;.
    EXPECT_THAT(html, HasSubstr("-t &#39;" + trial + "/" + sid + "&#39;"));
    EXPECT_THAT(html, HasSubstr("<th>question_id</th><th>answer</th>"));
    EXPECT_THAT(html, HasSubstr("<td>q4</td><td>&lt;u&gt;7&lt;/u&gt; is prime</td>"));
    EXPECT_THAT(html, HasSubstr("file_0: <a href=\"/instructor/files/" + std::to_string(uploadId(server, "solution.pdf")) +
                                "/solution.pdf\">solution.pdf</a>"));

    // The page is not a client request: the log and the faults stay the client's.
    server.answerFailed();
    // After answerFailed, the page still answers 200 and leaves no entry in the request log. Page
    // views therefore never change what the client-facing tests read from that log.
    EXPECT_EQ(raw::get(server.port(), "/instructor/").status, 200);
    EXPECT_TRUE(server.requests("/instructor/").empty());
}

TEST(DevServerInstructorPage, ServesOnlyStoredUploadsAndNothingThatRuns)
{
    DevServer server;
    sendExam(server);
    const auto faceId = std::to_string(uploadId(server, "face.png"));

    // The name after the id is free text. any-name.png still returns face.png's bytes as
    // image/png, and nosniff stops the browser from guessing another type.
    const auto picture = raw::get(server.port(), "/instructor/files/" + faceId + "/any-name.png");
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.headers.at("content-type"), "image/png");
    EXPECT_EQ(picture.headers.at("x-content-type-options"), "nosniff");
    EXPECT_EQ(picture.body, png);

    // An HTML file a student handed in is offered for download, never shown.
    const auto essay = raw::get(server.port(), "/instructor/files/" + std::to_string(uploadId(server, "essay <1>.html")));
    EXPECT_EQ(essay.status, 200);
    EXPECT_EQ(essay.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(essay.headers.at("content-disposition"), "attachment");
    EXPECT_EQ(essay.body, "<script>window.x=3</script>");

    // Each refused request with its status. The list covers an unused id, a non-number, a missing
    // id, a negative id, a number too large for a 64-bit id, a traversal path and an unknown page,
    // all 404. A POST to the page itself is 405.
    const struct {
        const char* method;
        std::string path;
        int status;
    } refused[] = {
        {"GET", "/instructor/files/999", 404},
        {"GET", "/instructor/files/abc", 404},
        {"GET", "/instructor/files/", 404},
        {"GET", "/instructor/files/-1", 404},
        {"GET", "/instructor/files/99999999999999999999999", 404},
        {"GET", "/instructor/files/../../admin/health", 404},
        {"GET", "/instructor/other", 404},
        {"POST", "/instructor/", 405},
    };
    for (const auto& r : refused) {
        const auto answer = std::string(r.method) == "GET" ? raw::get(server.port(), r.path)
                                                           : raw::postForm(server.port(), r.path, "a=b");
        EXPECT_EQ(answer.status, r.status) << r.method << " " << r.path;
    }

    // A stored file that is gone is not served.
    fs::remove(server.dataDir() / trial / server.uploads().front().student / "face.png");
    // front() is taken as the face picture, the first thing sendExam stores. Once its file is
    // deleted from the event/student folder, the same id answers 404.
    EXPECT_EQ(raw::get(server.port(), "/instructor/files/" + faceId).status, 404);
}

} // namespace
} // namespace veyla::test

namespace veyla::test {
namespace {

// Writes the request by hand so the Origin header can be set or left out. An empty origin sends no
// Origin line at all.
raw::Answer postMessage(int port, const std::string& form, const std::string& origin = {})
{
    std::string request = "POST /instructor/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
    if (!origin.empty())
        request += "Origin: " + origin + "\r\n";
    return raw::exchange(port, request + "Connection: close\r\n\r\n" + form);
}

TEST(DevServerInstructorPage, MessageFormsAreCheckedBeforeAnythingIsPublished)
{
    {
        DevServer plain;
        // Without a broker the form answers 409, and the page offers no send form.
        EXPECT_EQ(postMessage(plain.port(), "event=E&student=1&type=private_chat&text=hi").status, 409);
        EXPECT_THAT(raw::get(plain.port(), "/instructor/").body, Not(HasSubstr("<form")));
    }
    // A broker nobody answers on: every form is judged, a good one fails to send and is not kept.
    DevServer server({.args = {"--broker", "127.0.0.1:1", "--broker-cafile", "missing-ca.pem", "--broker-identity", "missing.pem"}});
    const std::string sid = join(server, "Ann");
    // In the form, + is a space and %2C a comma, so the text reads "Look up, please".
    const std::string good = "event=" + trial + "&student=" + sid + "&type=private_chat&text=Look+up%2C+please";
    // The cases run in order against the unreachable broker. A foreign Origin gets 403 even for a
    // good form. type must be private_chat or public_chat, and the student must be a plain code
    // (an encoded "1/../#" fails). The event must be one topic level ("+" fails), text of only
    // whitespace is empty, and %FF is not UTF-8. A good form from the page's own origin, or with
    // no Origin, passes every check and then gets 502.
    const struct {
        std::string form;
        std::string origin;
        int status;
        const char* says;
    } cases[] = {
        {good, "http://evil.example", 403, "from the instructor page only"},
        {"event=" + trial + "&student=" + sid + "&type=remove_student&text=true", "", 400, "must be private_chat or public_chat"},
        {"event=" + trial + "&student=&type=private_chat&text=hi", "", 400, "needs the student"},
        {"event=" + trial + "&student=1%2F..%2F%23&type=private_chat&text=hi", "", 400, "needs the student"},
        {"event=%2B&type=public_chat&text=hi", "", 400, "not one topic level"},
        {"event=" + trial + "&type=public_chat&text=+%0A+", "", 400, "The message is empty."},
        {"event=" + trial + "&type=public_chat&text=%FF", "", 400, "not UTF-8"},
        {good, "http://127.0.0.1:" + std::to_string(server.port()), 502, "The message was not sent"},
        {good, "", 502, "The message was not sent"},
    };
    for (const auto& c : cases) {
        const auto answer = postMessage(server.port(), c.form, c.origin);
        EXPECT_EQ(answer.status, c.status) << c.form;
        EXPECT_THAT(answer.body, HasSubstr(c.says)) << c.form;
    }
    // After all cases the page has a send form per student and no broker command line. "No
    // messages yet." shows that the failed sends were not kept.
    const auto page = raw::get(server.port(), "/instructor/").body;
    EXPECT_THAT(page, HasSubstr("<form class=\"send\" method=\"post\" action=\"/instructor/messages\">"));
    EXPECT_THAT(page, HasSubstr("<input type=\"hidden\" name=\"student\" value=\"" + sid + "\">"));
    EXPECT_THAT(page, Not(HasSubstr("mosquitto_pub")));
    EXPECT_THAT(page, HasSubstr("No messages yet."));
}

} // namespace
} // namespace veyla::test
