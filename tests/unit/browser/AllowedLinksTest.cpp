/*
 * Tests allowedLinks, which turns an optional exam address and the session's allowed entries into
 * numbered, named links. An exam address comes first, named "Exam Link" with number 1. The entries
 * are numbered from 2 when the session started from a link and from 1 otherwise. Each entry's
 * stars are removed to form its address, and an entry left without a host is dropped without
 * renumbering the ones after it.
 */
#include "browser/AllowedLinks.h"

#include <gtest/gtest.h>

namespace veyla::browser {
namespace {

// Dereferences the parse result without a check, so every literal passed here must parse.
Url url(const char* text) { return *Url::parse(text); }

TEST(AllowedLinks, ExamLinkFirstThenEntriesNumberedByHowTheSessionStarted)
{
    const std::vector<Url> entries = {url("https://docs.example/guide*"), url("https://wiki.example"),
                                      url("https://files.example/a*/b*")};
    struct Case {
        std::optional<Url> exam;
        bool fromLink;
        std::vector<std::string> rows; // "index name -> address"
    };
    const Case cases[] = {
        {url("https://lms.example/quiz"), true,
         {"1 Exam Link -> https://lms.example/quiz", "2 https://docs.example/guide* -> https://docs.example/guide",
          "3 https://wiki.example -> https://wiki.example", "4 https://files.example/a*/b* -> https://files.example/a/b"}},
        // An exam address without a link session: the entries still count from 1.
        {url("https://lms.example/quiz"), false,
         {"1 Exam Link -> https://lms.example/quiz", "1 https://docs.example/guide* -> https://docs.example/guide",
          "2 https://wiki.example -> https://wiki.example", "3 https://files.example/a*/b* -> https://files.example/a/b"}},
        {std::nullopt, false,
         {"1 https://docs.example/guide* -> https://docs.example/guide", "2 https://wiki.example -> https://wiki.example",
          "3 https://files.example/a*/b* -> https://files.example/a/b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rows;
        // Flattens each link into one text row so a whole case compares in a single equality.
        for (const auto& l : allowedLinks(c.exam, entries, c.fromLink))
            rows.push_back(std::to_string(l.index) + " " + l.name + " -> " + l.link.absoluteString());
        EXPECT_EQ(rows, c.rows) << c.fromLink << " " << c.exam.has_value();
    }
}

TEST(AllowedLinks, EntryWithoutHostOnceItsStarIsGoneIsLeftOutAndKeepsItsNumber)
{
    // "https://*" has no host once the star is gone; the next entry keeps position k + 1.
    const std::vector<Url> entries = {url("https://*"), url("https://wiki.example/")};
    const auto links = allowedLinks(std::nullopt, entries, false);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].index, 2);
    EXPECT_EQ(links[0].name, "https://wiki.example/");
    // An empty entry list with no exam address gives no links, even for a session started from a
    // link.
    EXPECT_TRUE(allowedLinks(std::nullopt, {}, true).empty());
}

} // namespace
} // namespace veyla::browser
