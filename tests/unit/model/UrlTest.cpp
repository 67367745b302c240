/*
 * Tests Url parsing, the parts of a parsed address, and file addresses. Each valid row is parsed,
 * printed back unchanged and split into scheme, host, port, path, query, fragment, last path
 * component and extension. Invalid texts must give nullopt. A file path with reserved and
 * non-ASCII characters must be escaped on the way in and decoded on the way out.
 */
#include "model/Url.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

// One address and its expected parts; nullopt marks a part the address lacks.
struct Parts {
    std::string text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string last;
    std::string extension;
};

TEST(Url, ValidAddressesAndTheirParts)
{
    using std::nullopt;
    // A bare host has an empty path and last component, and the root path's last component is "/".
    // A trailing slash is skipped when finding the last component. For a file address the last
    // component is percent-decoded while path() is not. The extension keeps its case, a
    // leading-dot name has none, user info stays out of host, and a bracketed host keeps its
    // brackets.
    const std::vector<Parts> rows{
        {"https://site.example", "https", "site.example", nullopt, "", nullopt, nullopt, "", ""},
        {"https://site.example/", "https", "site.example", nullopt, "/", nullopt, nullopt, "/", ""},
        {"https://user:pw@site.example:8443/a/b.pdf?x=1&y=%20#top", "https", "site.example", 8443, "/a/b.pdf", "x=1&y=%20", "top", "b.pdf", "pdf"},
        {"https://site.example/dir/?q", "https", "site.example", nullopt, "/dir/", "q", nullopt, "dir", ""},
        {"file:///tmp/My%20Doc.final.PDF", "file", nullopt, nullopt, "/tmp/My%20Doc.final.PDF", nullopt, nullopt, "My Doc.final.PDF", "PDF"},
        {"file:///tmp/.hidden", "file", nullopt, nullopt, "/tmp/.hidden", nullopt, nullopt, ".hidden", ""},
        {"mailto:a@b.example", "mailto", nullopt, nullopt, "a@b.example", nullopt, nullopt, "a@b.example", "example"},
        {"http://[::1]:80/x.js", "http", "[::1]", 80, "/x.js", nullopt, nullopt, "x.js", "js"},
        {"moodle+x://h/p*", "moodle+x", "h", nullopt, "/p*", nullopt, nullopt, "p*", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto url = Url::parse(row.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), row.text);
        EXPECT_EQ(url->scheme(), row.scheme);
        EXPECT_EQ(url->host(), row.host);
        EXPECT_EQ(url->port(), row.port);
        EXPECT_EQ(url->path(), row.path);
        EXPECT_EQ(url->query(), row.query);
        EXPECT_EQ(url->fragment(), row.fragment);
        EXPECT_EQ(url->lastPathComponent(), row.last);
        EXPECT_EQ(url->pathExtension(), row.extension);
    }
}

TEST(Url, InvalidTextIsRefused)
{
    // Refused: no scheme, an empty scheme, a scheme starting with a digit or holding a space, and
    // a space in the host. Also bad or short percent escapes, a port out of range or with letters,
    // two fragments, and raw bytes beyond ASCII. Likewise <, >, ", {, }, |, [ ] and a newline in
    // the path, and an unclosed bracketed host.
    for (const char* text : {"", "site.example/x", ":x", "1http://x", "ht tp://x", "https://a b.example/",
                             "https://a.example/%zz", "https://a.example/%2", "https://a.example:99999/",
                             "https://a.example:8a/", "https://a.example/#a#b", "https://a.example/\xc3\xa9",
                             "https://a.example/<x>", "https://a.example/\"", "https://a.example/{x}",
                             "https://a.example/x|y", "https://[::1/", "https://a.example/[x]", "https://a.example/\n"}) {
        EXPECT_EQ(Url::parse(text), std::nullopt) << text;
    }
}

TEST(Url, FileAddressesEscapeAndRoundTrip)
{
    // The path holds a space, #, ? and % and a letter beyond ASCII, each percent-escaped in the
    // printed address.
    const std::filesystem::path path = "/tmp/Veyla Exam/a#b?c%d é.pdf";
    Url url = Url::file(path);
    EXPECT_EQ(url.absoluteString(), "file:///tmp/Veyla%20Exam/a%23b%3Fc%25d%20%C3%A9.pdf");
    EXPECT_TRUE(url.isFile());
    EXPECT_EQ(url.host(), std::nullopt);
    EXPECT_EQ(url.filePath(), path);
    EXPECT_EQ(url.lastPathComponent(), "a#b?c%d é.pdf");
    EXPECT_EQ(url.pathExtension(), "pdf");
    // Parsing the printed address gives back an equal Url, and a trailing slash alone makes two
    // addresses unequal.
    EXPECT_EQ(Url::parse(url.absoluteString()), url);
    EXPECT_NE(Url::parse("https://a.example/x"), Url::parse("https://a.example/x/"));
}

} // namespace
