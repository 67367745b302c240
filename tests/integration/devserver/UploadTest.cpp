/*
 * Checks where the development server stores uploaded files, posting raw multipart bodies and
 * reading back server.uploads(), the files on disk and the request log. Duplicate names keep
 * separate byte-exact copies in one folder. The event and student codes pick the folder, even for
 * uploads that name the student only. Hostile names and codes must each stay one component under
 * the data folder. A 20 MiB body is stored whole while the log keeps its first 1 MiB, and
 * malformed multipart is refused with its bytes kept.
 */
#include "DevServer.h"
#include "RawHttp.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace veyla::test {
namespace {

namespace fs = std::filesystem;
const std::string trial = "5C07E2B1D49A0F3E8B6D21F";

bool inside(const fs::path& folder, const fs::path& file)
{
    // weakly_canonical resolves ".." even for parts of the path that don't exist.
    const auto f = fs::weakly_canonical(file).string();
    // The trailing "/" keeps a sibling such as "/data2/x" from counting as inside "/data".
    const auto d = fs::weakly_canonical(folder).string() + "/";
    return f.rfind(d, 0) == 0;
}

TEST(DevServerUploads, SameFileNameTwiceKeepsBothCopiesByteForByte)
{
    DevServer server;
    // The report is kept as received: CRLFs, commas, no trailing line break.
    const std::string first = "Type,Attempt\r\nFace,Cheating attempt 1,a";
    // The explicit length 3 keeps the leading NUL byte in the string.
    const std::string second = std::string("\0\x01\xff", 3) + "second";
    for (const auto& bytes : {first, second})
        EXPECT_EQ(raw::postMultipart(server.port(), "/external_notifications/upload_single_cheat/",
                                     {{"code", {}, trial}, {"s_name", {}, "Tom"}, {"report", "report.csv", bytes}})
                      .status,
                  200);
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].fileName, "report.csv");
    EXPECT_EQ(uploads[1].fileName, "report.csv");
    // Two uploads named report.pdf share a folder. The first keeps the plain name, and the second
    // gets a different one.
    EXPECT_NE(uploads[0].storedPath, uploads[1].storedPath);
    EXPECT_EQ(uploads[0].storedPath.filename(), "report.csv");
    EXPECT_EQ(uploads[0].storedPath.parent_path(), uploads[1].storedPath.parent_path());
    EXPECT_EQ(readFile(uploads[0].storedPath), first);
    EXPECT_EQ(readFile(uploads[1].storedPath), second);
    EXPECT_EQ(uploads[1].size, second.size());
    EXPECT_EQ(uploads[0].endpoint, "/external_notifications/upload_single_cheat/");
}

TEST(DevServerUploads, EventAndStudentChooseTheFolder)
{
    DevServer server;
    const auto sid = nlohmann::json::parse(
        raw::postForm(server.port(), "/mod_api/add_not_reg_student_new/", "e_code=" + trial + "&s_name=Tom").body)["student_code"];
    raw::postMultipart(server.port(), "/external_notifications/upload_cam/",
                       {{"code", {}, trial}, {"e_id", {}, std::to_string(sid.get<int>())}, {"fimage", "cam.jpg", "1"}});
    // A name-only upload of the same student lands beside it.
    raw::postMultipart(server.port(), "/external_notifications/upload_single_cheat/",
                       {{"code", {}, trial}, {"s_name", {}, "Tom"}, {"report", "image.jpg", "2"}});
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    const fs::path folder = server.dataDir() / trial / std::to_string(sid.get<int>());
    EXPECT_EQ(uploads[0].storedPath, folder / "cam.jpg");
    EXPECT_EQ(uploads[1].storedPath, folder / "image.jpg");
}

TEST(DevServerUploads, HostileNamesStayOneComponentInsideTheDataFolder)
{
    DevServer server;
    // The names cover traversal, an absolute path, dot names, the empty name, backslashes, a tab,
    // an embedded NUL (length 8 keeps it), invalid UTF-8, a hidden name, a 404-character name and
    // non-ASCII text.
    const std::vector<std::string> names = {"../../../etc/passwd", "/etc/shadow", "..", ".", "", "a\\..\\b.jpg",
                                            "tab\tname.jpg", std::string("nul\0.jpg", 8), "bad\xff\xfe.jpg", ".hidden",
                                            std::string(400, 'x') + ".jpg", "été 日本.png"};
    // Each code is sent with the e_id "../../x", so the event and student parts of the path are
    // hostile too.
    const std::vector<std::string> codes = {"../..", "ok"};
    int n = 0;
    for (const auto& code : codes)
        for (const auto& name : names) {
            const std::string bytes = "file " + std::to_string(n++);
            const auto a = raw::postMultipart(server.port(), "/external_notifications/upload_cam/",
                                              {{"code", {}, code}, {"e_id", {}, "../../x"}, {"fimage", name, bytes}});
            EXPECT_EQ(a.status, 200) << name;
        }
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), codes.size() * names.size());
    std::set<fs::path> distinct;
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        const auto& u = uploads[i];
        SCOPED_TRACE(u.storedPath.string());
        EXPECT_TRUE(inside(server.dataDir(), u.storedPath));
        // Stored as dataDir/event/student/leaf, so three parents up must be dataDir. A code such
        // as "../.." must have become one component.
        EXPECT_EQ(u.storedPath.parent_path().parent_path().parent_path(), server.dataDir());
        const std::string leaf = u.storedPath.filename().string();
        EXPECT_NE(leaf.front(), '.');
        EXPECT_LE(leaf.size(), 180u);
        // The explicit length 5 makes the NUL one of the characters searched for.
        EXPECT_EQ(leaf.find_first_of(std::string("/\\\r\n\0", 5)), std::string::npos);
        EXPECT_EQ(readFile(u.storedPath), "file " + std::to_string(i));
        // Index 8 is "bad\xff\xfe.jpg", whose listed name carries U+FFFD instead of its bytes.
        if (i % names.size() != 8) { // not UTF-8: the JSON listing shows U+FFFD there
            EXPECT_EQ(u.fileName, names[i % names.size()]);
        }
        distinct.insert(u.storedPath);
    }
    EXPECT_EQ(distinct.size(), uploads.size());
    // Readable names survive, and a long one keeps its extension.
    EXPECT_EQ(uploads[11].storedPath.filename(), "été 日本.png");
    EXPECT_EQ(uploads[10].storedPath.extension(), ".jpg");
}

TEST(DevServerUploads, LargeBodyIsStoredWholeAndCapturedOnlyInPart)
{
    DevServer server;
    // 20u << 20 is 20 MiB. Each byte mixes i*131 with i>>9, so a dropped, repeated or shifted
    // block changes the compared bytes.
    std::string big(20u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto a = raw::postMultipart(server.port(), "/external_notifications/upload_screen/",
                                      {{"code", {}, trial}, {"e_id", {}, "1"}, {"simage", "screen.mp4", big}});
    EXPECT_EQ(a.status, 200);
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // EXPECT_TRUE on == avoids printing 20 MiB on failure.
    EXPECT_TRUE(readFile(uploads[0].storedPath) == big);
    const auto r = server.lastRequest("external_notifications/upload_screen/");
    ASSERT_TRUE(r);
    // bodyLength counts the whole multipart body, boundaries and other fields included, so it
    // exceeds the file. The logged body keeps exactly 1 MiB, while the file entry still reports
    // the full size.
    EXPECT_GT(r->bodyLength, big.size());
    EXPECT_EQ(r->body.size(), 1u << 20);
    EXPECT_FALSE(r->bodyComplete());
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].size, big.size());
    // Nothing of the spilled body is left behind.
    EXPECT_TRUE(!fs::exists(server.dataDir() / ".incoming") || fs::is_empty(server.dataDir() / ".incoming"));
}

TEST(DevServerUploads, MalformedMultipartIsRefusedAndItsBytesKept)
{
    DevServer server;
    // The body stops without a closing boundary. The second content type gives no boundary at all.
    const std::string body = "--B\r\nContent-Disposition:form-data; name=\"fimage\"; filename=\"a.jpg\"\r\n\r\ncut short";
    for (const std::string type : {"multipart/form-data; boundary=B", "multipart/form-data"}) {
        const auto a = raw::post(server.port(), "/external_notifications/upload_cam/", type, body);
        EXPECT_EQ(a.status, 400) << type;
        EXPECT_THAT(a.body, testing::HasSubstr("malformed multipart body")) << type;
    }
    EXPECT_TRUE(server.uploads().empty());
    // Each refused body is kept as its own file under _malformed, so the two posts give two
    // identical files.
    const auto kept = server.dataDir() / "_malformed";
    ASSERT_TRUE(fs::exists(kept));
    std::vector<fs::path> files(fs::directory_iterator(kept), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files)
        EXPECT_EQ(readFile(f), body);
}

} // namespace
} // namespace veyla::test
