/*
 * Tests the UTF-8 helpers. utf8Text keeps valid text and replaces invalid sequences with the
 * replacement character, and isValidUtf8 must agree with it. codePoints must read a text and its
 * repaired form alike. The second test probes validity at the edges of each encoded length.
 */
#include "model/Utf8.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

TEST(Utf8Text, KeepsValidTextAndReplacesEachInvalidSequence)
{
    // A truncated sequence before a valid byte gives one replacement, while an overlong pair and
    // an encoded surrogate give one replacement per byte; an embedded NUL is valid and kept.
    struct Case { std::string in, out; } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Text(c.in), c.out) << c.in;
        // Valid input is exactly the input that utf8Text leaves unchanged.
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << c.in;
        EXPECT_EQ(codePoints(c.in), codePoints(c.out)) << c.in; // read alike, replacement for replacement
    }
    // Two-, three- and four-byte characters decode to single code points, and the stray byte after
    // 'a' reads as 0xFFFD.
    EXPECT_EQ(codePoints("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xFF"), (std::u32string{0xE9, 0x20AC, 0x1F600, 'a', 0xFFFD}));
}

TEST(Utf8Text, ValidityFollowsTheStandardsBoundaries)
{
    struct Case { std::string in; bool valid; } cases[] = {
        {"\xC2\x80", true}, {"\xC1\xBF", false},                 // smallest two-byte form, and overlong
        {"\xE0\xA0\x80", true}, {"\xE0\x9F\xBF", false},         // three bytes, and overlong
        {"\xED\x9F\xBF", true}, {"\xED\xA0\x80", false},         // last before the surrogates
        {"\xF4\x8F\xBF\xBF", true}, {"\xF4\x90\x80\x80", false}, // U+10FFFF, and past it
        {"\xF0\x9F\x98", false}, {"\x80", false}, {"", true},
    };
    // PrintToString shows the raw bytes in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.in), c.valid) << testing::PrintToString(c.in);
}

} // namespace
