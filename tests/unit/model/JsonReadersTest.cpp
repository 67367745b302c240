/*
 * Pins down the json reader helpers by reading the key "k" from small objects and comparing each
 * reader's result with a table. The table test sends one value through six readers at once, so
 * each row shows how the trimmed, plain, lenient and strict readers differ on the same input.
 * Other tests cover non-object inputs and required readers that throw AppError naming the key.
 * They also cover lists parsed from bracketed text, address lists, and the text helpers that work
 * on UTF-8.
 */
#include "model/AppError.h"
#include "model/JsonReaders.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

// One input value and what each reader must return for it; in the optional columns nullopt means
// the reader reports nothing for that value.
struct ReaderRow {
    std::string label;
    std::optional<Json> value; // absent: the key is missing
    std::optional<std::string> trimmed;
    std::optional<std::string> plain;
    bool lenientBool;
    std::optional<bool> strictBool;
    std::optional<std::int64_t> lenientInt;
    std::optional<std::int64_t> plainInt;
};

// Every row goes through all six readers. For example the number 1.9 gives lenientInt 1 while
// plainInt refuses it, and the text "0042" is no number to plainInt but is 42 to lenientInt.
TEST(JsonReaders, EveryRuleOnEveryKindOfValue)
{
    using std::nullopt;
    // In this table blank and empty text trim to nullopt while plainText keeps them. lenientBool
    // is true only for true, the number 1 and the text TRUE, so " true" and "1" read as false.
    // Text integers take one leading sign and leading zeros but no padding, trailing letters,
    // double signs or values past int64. Numbers past int64 and 1e300 read as nothing.
    const std::vector<ReaderRow> rows{
        {"missing", nullopt, nullopt, nullopt, false, nullopt, nullopt, nullopt},
        {"null", Json(nullptr), nullopt, nullopt, false, nullopt, nullopt, nullopt},
        {"padded text", " a b \n", "a b", " a b \n", false, nullopt, nullopt, nullopt},
        {"blank text", " \n\t", nullopt, " \n\t", false, nullopt, nullopt, nullopt},
        {"unicode blanks", "\u00a0x y\u2028\u3000", "x y", "\u00a0x y\u2028\u3000", false, nullopt, nullopt, nullopt},
        {"true", true, nullopt, nullopt, true, true, nullopt, nullopt},
        {"false", false, nullopt, nullopt, false, false, nullopt, nullopt},
        {"one", 1, nullopt, nullopt, true, nullopt, 1, 1},
        {"two", 2, nullopt, nullopt, false, nullopt, 2, 2},
        {"negative", -3, nullopt, nullopt, false, nullopt, -3, -3},
        {"fraction", 1.9, nullopt, nullopt, false, nullopt, 1, nullopt},
        {"text TRUE", "TRUE", "TRUE", "TRUE", true, nullopt, nullopt, nullopt},
        {"text true padded", " true", "true", " true", false, nullopt, nullopt, nullopt},
        {"text 1", "1", "1", "1", false, nullopt, 1, nullopt},
        {"text +12", "+12", "+12", "+12", false, nullopt, 12, nullopt},
        {"text -7", "-7", "-7", "-7", false, nullopt, -7, nullopt},
        {"text 0042", "0042", "0042", "0042", false, nullopt, 42, nullopt},
        {"text +-1", "+-1", "+-1", "+-1", false, nullopt, nullopt, nullopt},
        {"text sign only", "-", "-", "-", false, nullopt, nullopt, nullopt},
        {"text 12a", "12a", "12a", "12a", false, nullopt, nullopt, nullopt},
        {"text padded digits", " 5", "5", " 5", false, nullopt, nullopt, nullopt},
        {"empty text", "", nullopt, "", false, nullopt, nullopt, nullopt},
        {"text overflow", "99999999999999999999", "99999999999999999999", "99999999999999999999", false, nullopt, nullopt, nullopt},
        {"number beyond int64", Json(18446744073709551615ULL), nullopt, nullopt, false, nullopt, nullopt, nullopt},
        {"huge fraction", 1e300, nullopt, nullopt, false, nullopt, nullopt, nullopt},
        {"array", Json::array({1}), nullopt, nullopt, false, nullopt, nullopt, nullopt},
        {"object", Json::object({{"a", 1}}), nullopt, nullopt, false, nullopt, nullopt, nullopt},
    };
    // SCOPED_TRACE tags a failure with the row label, since every row shares the same six
    // expectations.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The unrelated key keeps the object non-empty, so a missing "k" is tried on a real object
        // and not on an empty one.
        Json object = Json::object({{"other", 1}});
        // Leaving the key out, instead of storing null, is what separates the "missing" row from
        // the "null" row.
        if (row.value)
            object["k"] = *row.value;
        EXPECT_EQ(json::trimmedText(object, "k"), row.trimmed);
        EXPECT_EQ(json::plainText(object, "k"), row.plain);
        EXPECT_EQ(json::lenientBool(object, "k"), row.lenientBool);
        EXPECT_EQ(json::strictBool(object, "k"), row.strictBool);
        EXPECT_EQ(json::lenientInt(object, "k"), row.lenientInt);
        EXPECT_EQ(json::plainInt(object, "k"), row.plainInt);
    }
}

// Null, a string, an array holding "k" and a number are not objects. Each optional reader must
// come back empty and requiredInt must throw AppError.
TEST(JsonReaders, NonObjectsReadAsAbsent)
{
    for (const Json& notObject : {Json(nullptr), Json("k"), Json::array({"k", 1}), Json(3)}) {
        EXPECT_EQ(json::plainText(notObject, "k"), std::nullopt);
        EXPECT_FALSE(json::lenientBool(notObject, "k"));
        EXPECT_TRUE(json::listText(notObject, "k").empty());
        EXPECT_THROW(json::requiredInt(notObject, "k"), AppError);
    }
}

TEST(JsonReaders, RequiredReadersNameTheKeyWhenTheTypeDiffers)
{
    // The texts "true" and "5" sit next to a real bool and integer to show that the required
    // readers refuse text even when it looks right, and 5.5 shows requiredInt refuses a fraction.
    const Json object{{"b", true}, {"i", 5}, {"t", "x"}, {"f", 5.5}, {"bt", "true"}, {"it", "5"}};
    EXPECT_TRUE(json::requiredBool(object, "b"));
    EXPECT_EQ(json::requiredInt(object, "i"), 5);
    EXPECT_EQ(json::requiredText(object, "t"), "x");

    // Each row pairs a failing read with its exact message; the wording is the same for a missing
    // key and for a key of the wrong type.
    struct Row { std::function<void()> read; std::string text; };
    const std::vector<Row> rows{
        {[&] { json::requiredBool(object, "bt"); }, "Undefined key `bt`"},
        {[&] { json::requiredBool(object, "i"); }, "Undefined key `i`"},
        {[&] { json::requiredInt(object, "it"); }, "Undefined key `it`"},
        {[&] { json::requiredInt(object, "f"); }, "Undefined key `f`"},
        {[&] { json::requiredText(object, "i"); }, "Undefined key `i`"},
        {[&] { json::requiredText(object, "missing"); }, "Undefined key `missing`"},
    };
    // A read that returns normally is recorded by ADD_FAILURE and the loop goes on; only AppError
    // is caught, so any other exception fails the test.
    for (const auto& row : rows) {
        try {
            row.read();
            ADD_FAILURE() << "no error for " << row.text;
        } catch (const AppError& error) {
            EXPECT_EQ(error.text(), row.text);
        }
    }
}

TEST(JsonReaders, ListText)
{
    using List = std::vector<std::string>;
    // listText parses a string holding a bracketed list, so a real JSON array yields nothing.
    // Entries are trimmed and empty ones dropped, and only the last bracketed group counts. Commas
    // and newlines inside an entry also split it, and an unclosed bracket still gives its entries.
    // Text without brackets, or a number, gives an empty list.
    const std::vector<std::pair<Json, List>> rows{
        {"['Zoom.us', ' Teams ']", {"Zoom.us", "Teams"}},
        {"[]", {}},
        {Json::array({"a", "b"}), {}},
        {"['']", {}},
        {"['a', '']", {"a"}},
        {"['old'] then ['b', 'c']", {"b", "c"}},
        {"['a\n', 'b,c'] tail", {"a", "b", "c"}},
        {"['unclosed, x", {"unclosed", "x"}},
        {"no brackets", {}},
        {42, {}},
    };
    for (const auto& [value, expected] : rows) {
        // The dumped value names the failing row.
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(json::listText(Json{{"k", value}}, "k"), expected);
    }
}

TEST(JsonReaders, Addresses)
{
    auto texts = [](const std::vector<Url>& urls) {
        std::vector<std::string> out;
        for (const auto& u : urls)
            out.push_back(u.absoluteString());
        return out;
    };
    // "w" mixes a leading $ marker, a wildcard, a plain http address, an entry with a space, a
    // lone $ and a bad percent escape. Entries without a scheme get https, the $ is dropped from
    // the address, and the last three entries are skipped.
    const Json object{
        {"w", "['$intranet.example/a', 'site.example/b*', 'http://plain.example', 'bad entry', '$', 'x.example/%zz']"},
        {"u", "https://exam.example/quiz?id=3"},
        {"bad", "https://exam example/"},
        {"n", 5},
    };
    EXPECT_EQ(texts(json::addressList(object, "w")),
              (std::vector<std::string>{"https://intranet.example/a", "https://site.example/b*", "http://plain.example"}));
    // onlyPublic drops the entry that carried the $ marker and keeps the rest in order.
    EXPECT_EQ(texts(json::addressList(object, "w", /*onlyPublic=*/true)),
              (std::vector<std::string>{"https://site.example/b*", "http://plain.example"}));
    ASSERT_TRUE(json::address(object, "u"));
    EXPECT_EQ(json::address(object, "u")->host(), "exam.example");
    // A host with a space does not parse, and a number or a missing key also gives nullopt instead
    // of an error.
    EXPECT_EQ(json::address(object, "bad"), std::nullopt);
    EXPECT_EQ(json::address(object, "n"), std::nullopt);
    EXPECT_EQ(json::address(object, "missing"), std::nullopt);
}

TEST(JsonReaders, TextHelpersKeepOddBytesAndLowerCaseBeyondAscii)
{
    // lowercased lowers letters beyond ASCII as whole characters, and bytes that form no valid
    // sequence pass through unchanged.
    EXPECT_EQ(json::lowercased("ÄRGER Zoom.US"), "ärger zoom.us");
    const std::string odd = "\xff\xc3 AB\xe2\x82";
    EXPECT_EQ(json::lowercased(odd), "\xff\xc3 ab\xe2\x82");
    // trim removes the leading multibyte blank and the newline but keeps the odd bytes inside, and
    // a lone lead byte is left as it is.
    EXPECT_EQ(json::trim(" \xc2\xa0" + odd + "\n"), odd);
    EXPECT_EQ(json::trim("\xc2"), "\xc2");
}

} // namespace
