/*
 * Tests the resume rules and the display texts of the download manager. decide takes the bytes
 * already on disk, any recorded ResumeData and the server's answer head, and must choose between
 * append, fromStart, restart and refuse. resumeFileFor must place a download's resume file in one
 * flattened folder below the event folder. ResumeData must read back its own JSON and reject
 * anything else. The size and progress texts are checked against fixed numbers.
 */
#include "downloads/DownloadManager.h"
#include "downloads/ResumeData.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

TEST(ResumeData, ContinuesOnlyAMatchingPartialAnswer)
{
    // tagged carries an entity tag and a date. dated has only the date.
    const ResumeData tagged{"http://h/f", "\"v1\"", "Mon, 02 Mar 2026 09:00:00 GMT"};
    const ResumeData dated{"http://h/f", std::nullopt, "Mon, 02 Mar 2026 09:00:00 GMT"};
    struct Case {
        const char* what;
        std::int64_t offset;
        std::optional<ResumeData> recorded;
        // In these cases the answer head holds the status, the entity tag, the last-modified value
        // and the start of the returned range.
        AnswerHead answer;
        ResumeDecision expected;
    };
    // A 206 continues only when its validator matches the recorded one and the range starts at the
    // bytes already held. A mismatched or missing tag, another start, an unrequested range or
    // another date forces a restart. A 200 starts over, and a 404 or 302 is refused.
    const Case cases[] = {
        {"same tag from the end", 100, tagged, {206, "\"v1\"", std::nullopt, 100}, ResumeDecision::append},
        {"same date, no tag", 100, dated, {206, std::nullopt, dated.lastModified, 100}, ResumeDecision::append},
        {"whole file", 100, tagged, {200, "\"v2\"", std::nullopt, std::nullopt}, ResumeDecision::fromStart},
        {"first request", 0, std::nullopt, {200, "\"v1\"", std::nullopt, std::nullopt}, ResumeDecision::fromStart},
        {"range of another version", 100, tagged, {206, "\"v2\"", std::nullopt, 100}, ResumeDecision::restart},
        {"range without a tag", 100, tagged, {206, std::nullopt, std::nullopt, 100}, ResumeDecision::restart},
        {"range from elsewhere", 100, tagged, {206, "\"v1\"", std::nullopt, 50}, ResumeDecision::restart},
        {"range never asked", 0, std::nullopt, {206, "\"v1\"", std::nullopt, 0}, ResumeDecision::restart},
        {"other date", 100, dated, {206, std::nullopt, "Tue, 03 Mar 2026 09:00:00 GMT", 100}, ResumeDecision::restart},
        {"not found", 0, std::nullopt, {404, std::nullopt, std::nullopt, std::nullopt}, ResumeDecision::refuse},
        {"redirect", 100, tagged, {302, std::nullopt, std::nullopt, std::nullopt}, ResumeDecision::refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.offset, c.recorded, c.answer), c.expected) << c.what;
}

TEST(ResumeData, FolderIsOneSafeComponentBelowTheEventFolder)
{
    // The root contains a space, so the expected paths check that it is kept verbatim.
    const fs::path root = "/tmp/Veyla Exam/Physics";
    struct Case {
        const char* url;
        const char* save;
        const char* expected;
    };
    // The host and path are joined with underscores into one component, and the query is dropped.
    // Dot-dot segments become text inside that single name, so they never climb out. A save name
    // of .. is replaced, and a data URL without a host puts the file directly in the root.
    const Case cases[] = {
        {"https://site.example/files/a.pdf", "/home/s/Downloads/a.pdf", "/tmp/Veyla Exam/Physics/site.example_files_a.pdf/a.pdf"},
        {"https://site.example/../../../etc/x", "/d/x", "/tmp/Veyla Exam/Physics/site.example_.._.._.._etc_x/x"},
        {"https://site.example", "/d/..", "/tmp/Veyla Exam/Physics/site.example/___"},
        {"https://site.example/get.php?file=a", "/d/a", "/tmp/Veyla Exam/Physics/site.example_get.php/a"},
        {"data:text/plain,hello", "/d/hello.txt", "/tmp/Veyla Exam/Physics/hello.txt"},
    };
    for (const auto& c : cases) {
        const auto file = resumeFileFor(root, *Url::parse(c.url), c.save);
        EXPECT_EQ(file, fs::path(c.expected)) << c.url;
        // Even after normalization, every result must begin with the root.
        EXPECT_EQ(file.lexically_normal().string().rfind(root.string(), 0), 0u) << c.url;
    }
    // A long path is cut to a component the file system takes.
    const auto longFile = resumeFileFor(root, *Url::parse("https://h/" + std::string(600, 'p')), "/d/f");
    // A 600-character path must be cut to a folder name of at most 255 bytes.
    EXPECT_LE(longFile.parent_path().filename().string().size(), 255u);
}

TEST(ResumeData, ReadsBackWhatItWroteAndRefusesOtherFiles)
{
    test::TempDir dir;
    const ResumeData data{"https://h/f?x=1", "\"abc\"", std::nullopt};
    test::writeFile(dir / "r", data.toJson());
    const auto back = ResumeData::read(dir / "r");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, data.url);
    EXPECT_EQ(back->etag, data.etag);
    // An absent date is written and read back as absent, not as an empty string.
    EXPECT_FALSE(back->lastModified);

    test::writeFile(dir / "binary", std::string("bplist00\x01\x02", 10)); // resume data of another program
    EXPECT_FALSE(ResumeData::read(dir / "binary"));
    test::writeFile(dir / "nourl", "{\"etag\": \"x\"}");
    // Valid JSON without a url is refused.
    EXPECT_FALSE(ResumeData::read(dir / "nourl"));
    EXPECT_FALSE(ResumeData::read(dir / "missing"));
}

TEST(DownloadTexts, SizesInDecimalUnitsAndRowTexts)
{
    // The units are decimal, 1000 bytes to a KB, with "byte" in the singular for 1. Values round
    // to at most two decimals: 999,499 gives 999 KB, but 999,500 rounds up to 1 MB, and
    // 2,250,000,000 gives 2.25 GB.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 bytes"},        {1, "1 byte"},        {999, "999 bytes"},   {1000, "1 KB"},
        {1499, "1 KB"},        {999'499, "999 KB"},  {999'500, "1 MB"},    {1'500'000, "1.5 MB"},
        {12'000'000, "12 MB"}, {2'250'000'000, "2.25 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileSize(bytes), text) << bytes;

    DownloadManager::Downloder d{.id = 1,
                                 .request = *Url::parse("https://h/f.pdf"),
                                 .save = "/d/f.pdf",
                                 .resumeFileURL = {},
                                 .mimeType = {},
                                 .state = DownloadManager::State::started,
                                 .totalBytesWritten = {},
                                 .totalBytesExpectedToWrite = {},
                                 .error = {}};
    EXPECT_EQ(d.progressText(), "0%");
    EXPECT_EQ(d.infoText(), "0/0");
    d.totalBytesWritten = 1'234'000;
    // The info text puts the expected size first and the written size second. An unknown expected
    // size shows as 0, and the progress stays 0% without it.
    EXPECT_EQ(d.infoText(), "0/1.2 MB");
    EXPECT_EQ(d.progressText(), "0%");
    d.totalBytesExpectedToWrite = 2'000'000;
    EXPECT_EQ(d.infoText(), "2 MB/1.2 MB");
    // 1,234,000 of 2,000,000 is 61.7%, shown truncated as 61%.
    EXPECT_EQ(d.progressText(), "61%");
    EXPECT_EQ(d.partialFile(), fs::path("/d/f.pdf.part"));
    d.state = DownloadManager::State::done;
    // Once done, the text shows the total followed by the completion note.
    EXPECT_EQ(d.infoText(), "2 MB - Download Completed");
}

} // namespace
