#include "browser/AddressEntry.h"

#include <gtest/gtest.h>

namespace veyla::browser {
namespace {

TEST(AddressEntry, TypedTextBecomesAnAddress)
{
    const std::string search(AddressEntry::searchAddress);
    struct Case {
        std::string typed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // used as typed
        {"https://site.example/a?b=c", "https://site.example/a?b=c"},
        {"  http://site.example\n", "http://site.example"},
        {"file:///tmp/x.html", "file:///tmp/x.html"},
        // a bare host with a dot
        {"site.example", "http://site.example"},
        {"site.example:8080/x", "http://site.example:8080/x"},
        // host and path stay a host and a path; only what an address cannot carry is escaped
        {"site.example/path/page.html", "http://site.example/path/page.html"},
        {"site.example/a b", "http://site.example/a%20b"},
        {"site.example/q?x=1&y=%41", "http://site.example/q?x=1&y=%41"},
        {"site.example/ü", "http://site.example/%C3%BC"},
        // words without a dot are a search, their text one query value
        {"two words", search + "two%20words"},
        {"fish&chips", search + "fish%26chips"},
        {"https:nodot", search + "https%3Anodot"},
        // script and inline addresses typed by hand are refused
        {"javascript:alert(document.cookie)", std::nullopt},
        {"JavaScript:alert(1)", std::nullopt},
        {"data:text/html,<b>x</b>", std::nullopt},
        {"blob:http://site.example/1", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = AddressEntry::resolve(c.typed);
        ASSERT_EQ(url.has_value(), c.expected.has_value()) << c.typed;
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.expected) << c.typed;
        }
    }
}

TEST(AddressEntry, BareHostKeepsItsHost)
{
    auto url = AddressEntry::resolve("127.0.0.2:8000/docs/page one.html");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "127.0.0.2");
    EXPECT_EQ(url->path(), "/docs/page%20one.html");
}

} // namespace
} // namespace veyla::browser
