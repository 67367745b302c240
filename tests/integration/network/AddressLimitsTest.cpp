#include "NetworkFixture.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace veyla::test {
namespace {

using testing::HasSubstr;

// A loopback port that listens but never answers: shows whether anything connected to it.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // A finished handshake waits in the backlog, so no accept is needed to see it.
    bool wasReached() const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The caps set low, so that small answers of the dev server cross them.
class AddressLimits : public NetworkFixture {
protected:
    static constexpr std::size_t rawCap = 100'000;
    static constexpr std::size_t pictureCap = 20'000;

    void SetUp() override
    {
        Network::Options options;
        options.serverAddress = server.baseUrl();
        options.reachable = [] { return true; };
        options.log = [this](std::string_view line) { logLines.emplace_back(line); };
        options.maxRawBytes = rawCap;
        options.maxPictureBytes = pictureCap;
        network = std::make_unique<Network>(loop, session, options);
    }

    Network::RawAnswer raw(const std::string& url)
    {
        HTTPRequest request;
        request.url = url;
        request.method = "GET";
        request.timeout = std::chrono::seconds(2); // an unwanted protocol would otherwise wait on the silent port
        std::optional<Network::RawAnswer> answer;
        network->sendRaw(request, [&](const Network::RawAnswer& a) { answer = a; });
        EXPECT_TRUE(loop.waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(Network::RawAnswer{});
    }

    // Runs one profile-picture download of the joined event from `address` to its end, and 3 s beyond.
    std::optional<Image> downloadPicture(const std::string& address)
    {
        session.event().studentImage = Url::parse(address);
        std::optional<Image> picture;
        network->downloadProfilePicture([&](const Image& i) { picture = i; });
        EXPECT_TRUE(loop.waitUntil([&] { return !network->profileDownloadRunning(); }));
        loop.advanceSeconds(3.5);
        loop.runPending();
        EXPECT_FALSE(network->profileDownloadRunning()) << "a refused picture must not be fetched again";
        return picture;
    }

    static std::string photo() { return std::string(std::getenv("VEYLA_TESTDATA")) + "/faces/london_001_neutral.jpg"; }
};

TEST_F(AddressLimits, OnlyHttpAndHttpsAreSpokenRedirectsIncluded)
{
    TempDir dir;
    writeFile(dir / "secret.txt", "local file content");
    const std::string fileUrl = "file://" + (dir / "secret.txt").string();
    Listener silent;
    const std::string port = std::to_string(silent.port());
    const std::string path = "mod_api/download_brand_file/";
    struct Case {
        std::string name;
        std::string url;      // asked for directly
        std::string redirect; // or: the dev server sends the client here
    };
    const std::vector<Case> cases{
        {"file", fileUrl, ""},
        {"ftp", "ftp://127.0.0.1:" + port + "/x", ""},
        {"dict", "dict://127.0.0.1:" + port + "/d:x", ""},
        {"gopher", "gopher://127.0.0.1:" + port + "/x", ""},
        {"redirect to file", "", fileUrl},
        {"redirect to ftp", "", "ftp://127.0.0.1:" + port + "/x"},
        {"redirect to telnet", "", "telnet://127.0.0.1:" + port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.redirect.empty())
            server.redirectTo(c.redirect, path, 1);
        const auto answer = raw(c.url.empty() ? server.url(path) : c.url);
        ASSERT_TRUE(answer.error);
        EXPECT_THAT(*answer.error, HasSubstr("only http and https"));
        EXPECT_TRUE(answer.refused);
        EXPECT_EQ(answer.body, "");
        EXPECT_FALSE(silent.wasReached());
    }

    // An http redirect is still followed.
    server.answerWith("{\"a\":1}", "mod_api/black_list_mac/", 1);
    server.redirectTo(server.url("mod_api/black_list_mac/"), path, 1);
    const auto followed = raw(server.url(path));
    EXPECT_FALSE(followed.error);
    EXPECT_EQ(followed.body, "{\"a\":1}");
}

TEST_F(AddressLimits, RawAnswersPastTheCapFailAndKeepNothing)
{
    const std::string path = "mod_api/download_brand_file/";
    struct Case {
        const char* name;
        std::uint64_t bytes;
        bool chunked;
        bool kept;
    };
    for (const Case& c : {Case{"announced, one byte over", rawCap + 1, false, false},
                          Case{"unannounced, far over", 10 * rawCap, true, false},
                          Case{"unannounced, one byte over", rawCap + 1, true, false},
                          Case{"exactly the cap", rawCap, true, true}}) {
        SCOPED_TRACE(c.name);
        server.answerHuge(c.bytes, path, 1, c.chunked);
        const auto answer = raw(server.url(path));
        if (c.kept) {
            EXPECT_FALSE(answer.error);
            EXPECT_EQ(answer.body.size(), c.bytes);
            continue;
        }
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(*answer.error, "the answer is larger than " + std::to_string(rawCap) + " bytes");
        EXPECT_TRUE(answer.refused);
        EXPECT_EQ(answer.body, "");
        EXPECT_TRUE(answer.headers.empty());
    }
}

TEST_F(AddressLimits, ProfilePicturePastTheCapIsRefusedOnce)
{
    ASSERT_GT(std::filesystem::file_size(photo()), pictureCap);
    server.addEvent({{"code", "PIC-9"}, {"trial", true}, {"studentImageFile", photo()}});
    join("Eve", "PIC-9");
    const std::string address = session.event().studentImage->absoluteString();
    EXPECT_FALSE(downloadPicture(address));
    EXPECT_FALSE(session.profileImage());
    EXPECT_EQ(count("media/PIC-9/student.jpg"), 1u);
    EXPECT_THAT(logLines, testing::Contains(HasSubstr("larger than " + std::to_string(pictureCap) + " bytes")));
}

TEST_F(AddressLimits, ProfilePictureFromALocalFileIsRefused)
{
    join();
    EXPECT_FALSE(downloadPicture("file://" + photo()));
    EXPECT_FALSE(session.profileImage());
    EXPECT_THAT(logLines, testing::Contains(HasSubstr("only http and https")));
}

} // namespace
} // namespace veyla::test
