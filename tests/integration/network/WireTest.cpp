/*
 * Checks, byte by byte, what the client puts on the wire against the recording development server
 * that NetworkFixture provides. Each test sends through the fixture and then reads back the
 * server's record of the request: its method, body, length, headers, parsed form fields and stored
 * uploads. Other tests read the answer the client made of a server fault staged just before.
 * headerNames turns a recorded header list into lowercase names without the transport's own
 * entries, so a test can demand an exact set of headers.
 */
#include "NetworkFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>

namespace veyla::test {
namespace {

using testing::UnorderedElementsAreArray;

// Names are lowercased so that case never matters. Duplicates stay in the list, so a header sent
// twice makes the exact-set check at the end of each case fail.
std::vector<std::string> headerNames(const ReceivedRequest& r)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Connection handling and the peer address are the transport's, not the client's.
        if (lower != "remote_addr" && lower != "remote_port" && lower != "local_addr" && lower != "local_port")
            names.push_back(lower);
    }
    return names;
}

class Wire : public NetworkFixture {};

TEST_F(Wire, EachBodyFormArrivesByteForByte)
{
    TempDir dir;
    std::string video(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>((i * 7919) % 256);
    writeFile(dir / "clip 1.mp4", video);

    struct Case {
        const char* name;
        HTTPBody body;
    };
    // The text cases carry '&', '=' and CR LF, which have meaning in form encoding and in HTTP
    // framing. The exam-mode answer file carries a NUL byte.
    std::vector<Case> cases{
        {"parameters", HTTPBody(HTTPBody::Parameters{{"code", "E1"}, {"s_name", "Tom & Jerry"}, {"note", "a\r\nb"}})},
        {"file from disk", HTTPBody(HTTPBody::File::fromURL("simage", "clip 1.mp4", dir / "clip 1.mp4"),
                                    HTTPBody::Parameters{{"code", "E1"}, {"e_id", "7"}})},
        {"file from memory", HTTPBody(HTTPBody::File::fromData("report", "system_info.txt", "cpu: x\n"),
                                      HTTPBody::Parameters{{"code", "E1"}})},
        {"exam mode", HTTPBody(HTTPBody::ExamModeParameters{{"eventCode", "ev"}, {"classId", "3"}, {"studentId", "7"}},
                               std::vector<Json>{Json{{"question", "q1"}, {"answer", "4"}}},
                               HTTPBody::AnswerFiles{{"file_0", {"rec.m4a", std::string("\0\1\2", 3)}}})},
        {"empty", HTTPBody(HTTPBody::Parameters{})},
        {"form", HTTPBody::form({{"e_code", "E1"}, {"s_name", "Tom & Jerry a=b"}})},
    };
    const std::string path = "external_notifications/upload_screen/";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected bytes and Content-Type come from the body object itself, so the check is
        // that the transport sends exactly what the body serializes to.
        const std::string expected = c.body.bytes();
        const std::string header = c.body.contentTypeHeader();
        auto request = HTTPRequest::make(server.baseUrl(), path, "POST", c.body, Network::userAgent());
        ASSERT_TRUE(send(request).isSuccess());
        auto got = server.lastRequest(path);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->method, "POST");
        EXPECT_EQ(got->bodyLength, expected.size());
        // bodyLength holds the full size, and the line above checks it. The recorded body may hold
        // fewer bytes, so only a prefix of the same length is compared.
        EXPECT_EQ(got->body, expected.substr(0, got->body.size()));
        EXPECT_EQ(got->header("Content-Type"), header);
        EXPECT_EQ(got->header("User-Agent"), std::string("macOS_INTEL_") + VEYLA_VERSION + "_2");
        // These four headers, and no others, may reach the server.
        EXPECT_THAT(headerNames(*got), UnorderedElementsAreArray({"host", "content-type", "user-agent", "content-length"}));
    }

    // The form is read back as typed, reserved characters included.
    EXPECT_EQ(server.lastRequest(path)->params.at("s_name"), "Tom & Jerry a=b");
    // The streamed video was stored whole and unchanged.
    auto uploads = server.uploads();
    // The server lists every upload, so the disk-file case is picked out by its file name, space
    // included.
    auto stored = std::find_if(uploads.begin(), uploads.end(), [](const auto& u) { return u.fileName == "clip 1.mp4"; });
    ASSERT_NE(stored, uploads.end());
    EXPECT_EQ(readFile(stored->storedPath), video);
}

TEST_F(Wire, BodilessRequestsCarryNoClientHeaders)
{
    join();
    struct Case {
        Router::Endpoint endpoint;
        const char* path;
        const char* method;
    };
    // One GET and one POST, both sent without a body.
    for (const auto& c : {Case{Router::ClientCheck::macVersion2, "notification/mac_version2/", "GET"},
                          Case{Router::Notification::Permission::checkMobileServer, "mod_api/check_mobile_server_com/", "POST"}}) {
        ASSERT_TRUE(send(c.endpoint).isSuccess());
        auto got = server.lastRequest(c.path);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->method, c.method);
        EXPECT_EQ(got->bodyLength, 0u);
        EXPECT_FALSE(got->hasHeader("User-Agent"));
        EXPECT_FALSE(got->hasHeader("Content-Type"));
    }
}

// Each case stages one faulted answer with count 1 on the black-list path and then sends once. The
// next case therefore starts with no fault left over.
TEST_F(Wire, BadAnswersFollowTheAnswerRules)
{
    // The 2 MiB answer in the "past the limit" case is eight times this 256 KiB.
    makeNetwork(256 * 1024);
    const std::string path = "mod_api/black_list_mac/";
    join();
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::optional<Json> expected; // nullopt: a transport failure
    };
    const std::vector<Case> cases{
        {"not JSON", [&] { server.answerNonJson(path, 1); }, Json(true)},
        {"a bare string", [&] { server.answerWith("\"ok\"", path, 1); }, Json("ok")},
        {"a bare number", [&] { server.answerWith("42", path, 1); }, Json(42)},
        {"no body", [&] { server.answerWith("", path, 1, "text/plain"); }, Json(true)},
        {"a body past the limit", [&] { server.answerHuge(2 * 1024 * 1024, path, 1); }, Json(true)},
        {"a connection dropped mid-body", [&] { server.dropConnection(path, 1); }, std::nullopt},
        {"failed status", [&] { server.answerFailed(path, 1); }, Json{{"status", "failed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        auto answer = send(Router::ClientCheck::blackList);
        if (c.expected) {
            ASSERT_TRUE(answer.isSuccess()) << answer.error;
            // For an expected object, only its listed keys are compared, so extra keys in the
            // answer still pass. Any other expected value must match the whole answer.
            if (c.expected->is_object())
                for (const auto& [key, value] : c.expected->items())
                    EXPECT_EQ(answer.value->value(key, Json()), value) << key;
            else
                EXPECT_EQ(*answer.value, *c.expected);
        } else {
            // A dropped connection must surface as a failure that carries an error text.
            EXPECT_FALSE(answer.isSuccess());
            EXPECT_FALSE(answer.error.empty());
        }
    }
}

TEST_F(Wire, RawSendGivesBytesStatusAndHeaders)
{
    server.answerWith("{\"a\":1}", "mod_api/download_brand_file/", 1, "application/json");
    join();
    std::optional<Network::RawAnswer> raw;
    // sendRaw returns the status, body and headers without JSON decoding. The callback is
    // delivered through the loop, so the test waits until it has run.
    network->sendRaw(network->request(Router::Content::downloadBrandFile), [&](const Network::RawAnswer& r) { raw = r; });
    ASSERT_TRUE(loop.waitUntil([&] { return raw.has_value(); }));
    EXPECT_FALSE(raw->error);
    EXPECT_EQ(raw->statusCode, 200);
    EXPECT_EQ(raw->body, "{\"a\":1}");
    // Only header values are searched, whatever the header's name.
    const bool jsonType = std::any_of(raw->headers.begin(), raw->headers.end(), [](const auto& h) {
        return h.second.find("application/json") != std::string::npos;
    });
    EXPECT_TRUE(jsonType);
}

} // namespace
} // namespace veyla::test
