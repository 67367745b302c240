/*
 * Unit tests of ExamReport's type names and file-name prefixes, the per-incident Excel row and the
 * CSV export. The fixture sets the process time zone to UTC, so rows built from fixed UTC instants
 * print the same hours on any machine. Excel::make takes a type, an attempt number, a start, an
 * optional end and a now time, which supplies the end when none is given. csvText and csvData join
 * a header line with the rows.
 */
#include "exam/ExamReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace veyla;
using Type = ExamReport::CheatingType;
using Excel = ExamReport::Excel;

namespace {

struct Report : ::testing::Test {
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 2026-03-02 at the given UTC time.
    static platform::Clock::WallTime at(int h, int m, int s, int day = 2)
    {
        // Days come from the civil date, and the time is added as durations, giving a UTC instant.
        return std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + std::chrono::hours(h) + std::chrono::minutes(m) +
               std::chrono::seconds(s);
    }
};

TEST_F(Report, TypesRawValuesAndPrefixes)
{
    struct Case {
        Type type;
        std::string raw, prefix;
    };
    // Only the program, audio and visual prefixes carry the number 42; visual's prefix reads Face,
    // not Visual.
    for (const auto& c : {Case{Type::program, "Program", "Program_cheat_42_"}, Case{Type::audio, "Audio", "Audio_cheat_42_"},
                          Case{Type::visual, "Visual", "Face_cheat_42_"}, Case{Type::internet, "Internet", "Internet_"},
                          Case{Type::mobileCompanionConnection, "Mobile Companion Connection", "Mobile_Companion_Connection_"}}) {
        EXPECT_EQ(ExamReport::rawValue(c.type), c.raw);
        EXPECT_EQ(ExamReport::cheatingType(c.raw), c.type);
        EXPECT_EQ(ExamReport::fileNamePrefix(c.type, 42), c.prefix);
    }
    // Looking a type up from its raw value is exact: different case or a trailing space finds no
    // type.
    EXPECT_EQ(ExamReport::cheatingType("program"), std::nullopt);
    EXPECT_EQ(ExamReport::cheatingType("Visual "), std::nullopt);
}

TEST_F(Report, RowTimesAndDurations)
{
    struct Case {
        platform::Clock::WallTime start, end;
        std::string startTime, endTime, duration;
    };
    // Fields print without zero padding. Durations are minutes:seconds under an hour and
    // hours:minutes:seconds from one hour up: 9:5:3 to 9:6:2 is 59 s, printed 0:59, and 14:0:0 to
    // 15:1:1 is 3661 s, printed 1:1:1.
    for (const auto& c : {Case{at(9, 5, 3), at(9, 6, 2), "9:5:3", "9:6:2", "0:59"},
                          Case{at(9, 5, 3), at(9, 6, 3), "9:5:3", "9:6:3", "1:0"},
                          Case{at(14, 0, 0), at(15, 1, 1), "14:0:0", "15:1:1", "1:1:1"},
                          Case{at(12, 0, 0), at(12, 12, 5), "12:0:0", "12:12:5", "12:5"},
                          Case{at(12, 0, 0), at(12, 0, 42) + std::chrono::milliseconds(999), "12:0:0", "12:0:42", "0:42"},
                          Case{at(23, 59, 50), at(0, 0, 10, 3), "23:59:50", "0:0:10", "0:20"}}) {
        // now equals the end here, so the printed end would be the same from either source.
        const auto row = Excel::make(Type::visual, 2, c.start, c.end, c.end);
        EXPECT_EQ(row.startTime, c.startTime);
        EXPECT_EQ(row.endTime, c.endTime);
        EXPECT_EQ(row.duration, c.duration);
        EXPECT_EQ(row.desc, "");
    }
    // Without an end the row closes now.
    EXPECT_EQ(Excel::make(Type::program, 1, at(9, 0, 0), std::nullopt, at(9, 0, 30)).endTime, "9:0:30");
}

TEST_F(Report, CsvSortsByTypeThenAttemptKeepingInsertionOrder)
{
    ExamReport report;
    // An empty report is the header alone, with no trailing newline.
    EXPECT_EQ(report.csvText(), "Cheating type,Cheating attempt,Start Time,End Time,Duration (minutes),Description");
    auto row = [&](Type t, int attempt, const char* desc = "") {
        report.excel.push_back(Excel::make(t, attempt, at(14, 3, 9), at(14, 4, 20), at(14, 4, 20), std::string(desc)));
    };
    row(Type::mobileCompanionConnection, 1, "Mobile Companion is Minimized");
    row(Type::audio, 1);
    row(Type::program, 2);
    row(Type::visual, 2, "Multiple faces detected");
    row(Type::program, 1);
    row(Type::visual, 1, "first");
    row(Type::visual, 1, "second");
    row(Type::internet, 1, "a, b");
    // Rows go in the order program, audio, visual, internet, mobile companion connection, then by
    // attempt, and equal keys keep their insertion order (first before second). Each lasts 71 s,
    // printed 1:11. Descriptions containing commas are written without quotes, and the last row
    // has no newline.
    EXPECT_EQ(*report.csvData(), "Cheating type,Cheating attempt,Start Time,End Time,Duration (minutes),Description\n"
                                 "Program,Cheating attempt 1,14:3:9,14:4:20,1:11,\n"
                                 "Program,Cheating attempt 2,14:3:9,14:4:20,1:11,\n"
                                 "Audio,Cheating attempt 1,14:3:9,14:4:20,1:11,\n"
                                 "Visual,Cheating attempt 1,14:3:9,14:4:20,1:11,first\n"
                                 "Visual,Cheating attempt 1,14:3:9,14:4:20,1:11,second\n"
                                 "Visual,Cheating attempt 2,14:3:9,14:4:20,1:11,Multiple faces detected\n"
                                 "Internet,Cheating attempt 1,14:3:9,14:4:20,1:11,a, b\n"
                                 "Mobile Companion Connection,Cheating attempt 1,14:3:9,14:4:20,1:11,Mobile Companion is Minimized");
}

} // namespace
