/*
 * Tests HTTPBody, which builds a request body as multipart/form-data or as a URL-encoded form.
 * Multipart bodies can hold ordered parameters, file parts taken from memory or read from disk,
 * and exam answers with their files. Each layout is checked byte for byte twice: through bytes(),
 * and by streaming through open() and read() in pieces of several sizes, so both paths must give
 * the same output. Files missing at build time are left out. A file that shrinks after open()
 * breaks the stream.
 */
#include "network/HTTPBody.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace veyla {
namespace {

using testing::HasSubstr;
using testing::Not;

// Swaps the body's random boundary for a fixed one, "B" by default, so expected layouts can be
// written out literally; the body is taken by value so a freshly built one is moved straight in.
HTTPBody withBoundary(HTTPBody body, const std::string& boundary = "B")
{
    body.contentType = HTTPBody::ContentType::multipart{boundary};
    return body;
}

// Reads the stream in awkward pieces so that segment edges fall everywhere.
std::string streamed(const HTTPBody& body, std::size_t piece)
{
    // read() returns an optional count: an empty value means failure and yields a marker no layout
    // matches, and zero means the end. For example, "--B--\r\n" (7 bytes) read in pieces of 3
    // gives 3, 3, 1, then 0.
    auto stream = body.open();
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        auto n = stream.read(buffer.data(), buffer.size());
        if (!n)
            return "<broken>";
        if (*n == 0)
            break;
        out.append(buffer.data(), *n);
    }
    // The total reported by size() before any read must equal what the reads actually delivered.
    EXPECT_EQ(out.size(), stream.size());
    return out;
}

// 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
bool isUpperCaseUUID(const std::string& text)
{
    // Index 14 holds the version digit and index 19 the variant character, which must be one of 8,
    // 9, A or B; dashes sit at 8, 13, 18 and 23, so a valid text looks like
    // XXXXXXXX-XXXX-4XXX-AXXX-XXXXXXXXXXXX.
    if (text.size() != 36 || text[14] != '4' || std::string("89AB").find(text[19]) == std::string::npos)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

TEST(HTTPBody, BoundaryIsAFreshUpperCaseUUID)
{
    HTTPBody a(HTTPBody::Parameters{});
    HTTPBody b(HTTPBody::Parameters{});
    const auto& ba = *a.contentType.boundary();
    EXPECT_TRUE(isUpperCaseUUID(ba)) << ba;
    // Two bodies built alike must still get different boundaries, and a form body's header carries
    // no boundary at all.
    EXPECT_NE(ba, *b.contentType.boundary());
    EXPECT_EQ(a.contentTypeHeader(), "multipart/form-data; boundary=" + ba);
    EXPECT_EQ(HTTPBody::form({}).contentTypeHeader(), "application/x-www-form-urlencoded");
}

// name labels failures through SCOPED_TRACE, make gets the temporary folder so disk cases can find
// their files, and expected is the exact byte layout.
struct LayoutCase {
    const char* name;
    std::function<HTTPBody(const test::TempDir&)> make;
    std::string expected;
};

TEST(HTTPBody, MultipartLayoutIsByteExact)
{
    test::TempDir dir;
    // The explicit length of 8 keeps the embedded zero byte, which would otherwise end the literal
    // early.
    test::writeFile(dir / "shot.jpg", std::string("\xFF\xD8\x00\x01jpeg", 8));
    const std::vector<LayoutCase> cases{
        {"empty body is only the closing line", [](auto&) { return withBoundary(HTTPBody(HTTPBody::Parameters{})); },
         "--B--\r\n"},
        {"parameters keep their order and CRLF in values",
         [](auto&) { return withBoundary(HTTPBody(HTTPBody::Parameters{{"z", "1"}, {"a", "x\r\ny"}})); },
         "--B\r\nContent-Disposition:form-data; name=\"z\"\r\n\r\n1\r\n"
         "--B\r\nContent-Disposition:form-data; name=\"a\"\r\n\r\nx\r\ny\r\n"
         "--B--\r\n"},
        {"file part from memory after the parameters",
         [](auto&) {
             return withBoundary(HTTPBody(HTTPBody::File::fromData("fimage", "a b.jpg", std::string("\0\1", 2)),
                                          HTTPBody::Parameters{{"code", "E"}}));
         },
         std::string("--B\r\nContent-Disposition:form-data; name=\"code\"\r\n\r\nE\r\n"
                     "--B\r\nContent-Disposition:form-data; name=\"fimage\"; filename=\"a b.jpg\"\r\n"
                     "Content-Type: \"content-type header\"\r\n\r\n") +
             std::string("\0\1", 2) + "\r\n--B--\r\n"},
        {"file part read from disk",
         [](auto& d) {
             return withBoundary(HTTPBody(HTTPBody::File::fromURL("simage", "shot.jpg", d / "shot.jpg"), {}));
         },
         "--B\r\nContent-Disposition:form-data; name=\"simage\"; filename=\"shot.jpg\"\r\n"
         "Content-Type: \"content-type header\"\r\n\r\n" +
             std::string("\xFF\xD8\x00\x01jpeg", 8) + "\r\n--B--\r\n"},
        {"a file gone from disk is left out with its headers",
         [](auto& d) {
             return withBoundary(
                 HTTPBody(HTTPBody::File::fromURL("simage", "gone.jpg", d / "gone.jpg"), HTTPBody::Parameters{{"k", "v"}}));
         },
         "--B\r\nContent-Disposition:form-data; name=\"k\"\r\n\r\nv\r\n--B--\r\n"},
        {"exam mode: answers, then parameters, then answer files, with a blank after the colon",
         [](auto&) {
             // Exam-mode parts put a blank after "Content-Disposition:" while plain parts do not;
             // the answers go first as one JSON array, then parameters in the given order with 7,
             // true and 1.5 printed as JSON would, then answer files typed
             // application/octet-stream.
             return withBoundary(HTTPBody(
                 HTTPBody::ExamModeParameters{{"eventCode", "ev"}, {"classId", 7}, {"final", true}, {"score", 1.5}},
                 std::vector<Json>{Json{{"q", 1}}},
                 HTTPBody::AnswerFiles{{"file_0", {"rec.m4a", std::string("A\0B", 3)}}}));
         },
         std::string("--B\r\nContent-Disposition: form-data; name=\"answers\"\r\n\r\n[{\"q\":1}]\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"eventCode\"\r\n\r\nev\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"classId\"\r\n\r\n7\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"final\"\r\n\r\ntrue\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"score\"\r\n\r\n1.5\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"file_0\"; filename=\"rec.m4a\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n") +
             std::string("A\0B", 3) + "\r\n--B--\r\n"},
        {"answers that cannot be written as JSON are left out, the rest stays",
         [](auto&) {
             // A value the JSON writer rejects drops the whole answers part, but the other
             // parameters and the closing line remain.
             return withBoundary(HTTPBody(HTTPBody::ExamModeParameters{{"k", "v"}},
                                          std::vector<Json>{Json{{"bad", std::string("\xC3\x28")}}}, {}));
         },
         "--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--B--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPBody body = c.make(dir);
        EXPECT_EQ(body.bytes(), c.expected);
        // Pieces of 1 put a segment edge after every byte, pieces of 3 fall out of step with
        // headers and boundaries, and 4096 exceeds every body here, so it takes one read plus the
        // end.
        for (std::size_t piece : {1u, 3u, 4096u})
            EXPECT_EQ(streamed(body, piece), c.expected) << "read in pieces of " << piece;
    }
}

TEST(HTTPBody, FilePartStreamsFromDiskWithTheSameBytes)
{
    test::TempDir dir;
    // 3 MiB plus 17 bytes spans many 64 KiB reads and ends mid-piece; the (i * 131) % 251 pattern
    // repeats every 251 bytes, which divides none of the read sizes, so a chunk placed at the
    // wrong offset shows up.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) % 251);
    test::writeFile(dir / "video.mp4", content);

    HTTPBody fromDisk = withBoundary(HTTPBody(HTTPBody::File::fromURL("report", "video.mp4", dir / "video.mp4"), {{"a", "1"}}));
    HTTPBody inMemory = withBoundary(HTTPBody(HTTPBody::File::fromData("report", "video.mp4", content), {{"a", "1"}}));
    const std::string expected = inMemory.bytes();
    // The size is known from open() alone, before the disk file is read.
    EXPECT_EQ(fromDisk.open().size(), expected.size());
    EXPECT_EQ(streamed(fromDisk, 64 * 1024), expected);
}

TEST(HTTPBody, ExamAnswerFileStreamsFromDiskWithTheSameBytesAndAGoneOneIsLeftOut)
{
    test::TempDir dir;
    std::string content(2 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7) % 253);
    test::writeFile(dir / "q1.mp4", content);
    auto body = [&](HTTPBody::AnswerFiles files) {
        return withBoundary(HTTPBody(HTTPBody::ExamModeParameters{{"eventCode", "ev"}}, std::vector<Json>{Json{{"q", 1}}},
                                     std::move(files)));
    };
    auto fromDisk = HTTPBody::AnswerFile::fromURL("q1.mp4", dir / "q1.mp4");
    auto gone = HTTPBody::AnswerFile::fromURL("gone.pdf", dir / "gone.pdf");
    HTTPBody::AnswerFile inMemory{"q1.mp4", content};
    // The expected bytes hold only file_0, because the gone file_1 must vanish along with its part
    // headers.
    const std::string expected = body({{"file_0", inMemory}}).bytes();
    const HTTPBody streamedBody = body({{"file_0", fromDisk}, {"file_1", gone}});
    EXPECT_EQ(streamedBody.open().size(), expected.size());
    EXPECT_EQ(streamed(streamedBody, 64 * 1024), expected);
    // bytes() must also read the file from disk and match the streamed output.
    EXPECT_EQ(streamedBody.bytes(), expected);

    // A chosen file's name cannot end its part header early.
    EXPECT_THAT(body({{"file_0", {"a\"b\r\n.pdf", "x"}}}).bytes(),
                HasSubstr("name=\"file_0\"; filename=\"a%22b%0D%0A.pdf\"\r\nContent-Type: application/octet-stream\r\n"));
}

TEST(HTTPBody, FileThatShrinksWhileStreamingBreaksTheStream)
{
    test::TempDir dir;
    test::writeFile(dir / "clip.mov", std::string(100000, 'x'));
    HTTPBody body(HTTPBody::File::fromURL("f", "clip.mov", dir / "clip.mov"), {});
    auto stream = body.open();
    // The stream's size was fixed at open() from the 100000-byte file; shrinking the file to 10
    // bytes afterwards leaves the read short of that size.
    std::filesystem::resize_file(dir / "clip.mov", 10);
    std::string buffer(stream.size(), '\0');
    // The read reports failure with an empty optional rather than returning fewer bytes.
    EXPECT_FALSE(stream.read(buffer.data(), buffer.size()).has_value());
}

TEST(HTTPBody, FormEncodingKeepsPlainTextAndEscapesReservedCharacters)
{
    struct Case {
        HTTPBody::Parameters parameters;
        std::string expected;
    };
    // Pairs are joined with & in the given order, a space becomes +, and &, =, + and % are
    // percent-encoded; a non-ASCII character is encoded as its UTF-8 bytes, and no parameters
    // gives an empty body.
    const std::vector<Case> cases{
        {{}, ""},
        {{{"e_code", "5C07E2B1"}, {"s_name", "Ann"}}, "e_code=5C07E2B1&s_name=Ann"},
        {{{"a", "1"}, {"b", "x y"}}, "a=1&b=x+y"},
        {{{"s_name", "Tom & Jerry"}}, "s_name=Tom+%26+Jerry"},
        {{{"s_name", "a=b+c%"}}, "s_name=a%3Db%2Bc%25"},
        {{{"s_name", "Zoë"}}, "s_name=Zo%C3%AB"},
        {{{"k", "line\r\nnext"}}, "k=line%0D%0Anext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTTPBody::form(c.parameters).bytes(), c.expected);
}

} // namespace
} // namespace veyla
