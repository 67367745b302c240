/*
 * Checks DateFormatter in both directions: string() renders a time point through a pattern of
 * letters, and date() reads text back into a time point, or nullopt. The fixture sets TZ to UTC in
 * SetUp and unsets it in TearDown, calling tzset after each change so the C library rereads the
 * zone. The expected texts depend on that zone, because formatting follows the local zone. The
 * shared instant carries 42 milliseconds so that the SSS field has something to show.
 */
#include "storage/DateFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace veyla;
using namespace std::chrono;

namespace {

class DateFormatterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }
    // 2026-03-02 09:05:03.042 UTC, a Monday.
    system_clock::time_point instant = sys_days{year{2026} / 3 / 2} + hours(9) + minutes(5) + seconds(3) + milliseconds(42);
};

} // namespace

TEST_F(DateFormatterTest, FormatsThePatternsTheClientUses)
{
    // Each row pairs a pattern with the exact text expected for instant in UTC. Quoted runs are
    // copied literally, and two quotes in a row give one quote, as the last row shows.
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"HH:mm:ss", "09:05:03"},
        {"H:m:s", "9:5:3"},
        {"dd-MM-yyyy", "02-03-2026"},
        {"yyyy-MM-dd HH:mm", "2026-03-02 09:05"},
        {"yyyy-MM-dd_H_m_s", "2026-03-02_9_5_3"},
        {"dd/MM/yyyy HH:mm:ss", "02/03/2026 09:05:03"},
        {"yyyy-M-d HH:m", "2026-3-2 09:5"},
        {"EEE, d MMM yy h:mm a", "Mon, 2 Mar 26 9:05 AM"},
        {"EEEE MMMM SSS", "Monday March 042"},
        {"yyyy-MM-dd'T'HH:mm:ssZ", "2026-03-02T09:05:03+0000"},
        {"'o''clock' ''", "o'clock '"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormatter(c.pattern).string(instant), c.text) << c.pattern;

    ::setenv("TZ", "Europe/Istanbul", 1); // the local zone counts: UTC+3
    ::tzset();
    // With TZ switched to a UTC+3 zone, the same instant reads 12:05 and Z prints the offset as
    // +0300. TearDown resets TZ, so later tests do not see this shift.
    EXPECT_EQ(DateFormatter("HH:mm Z").string(instant), "12:05 +0300");
}

TEST_F(DateFormatterTest, ParsesWholeTextsOnly)
{
    // Builds an expected UTC time point. Seconds default to zero because most patterns below stop
    // at minutes.
    const auto at = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return system_clock::time_point(sys_days{year{y} / mo / d} + hours(h) + minutes(mi) + seconds(s));
    };
    // A nullopt date means the whole text must be rejected. Trailing spaces, missing fields,
    // impossible days, hour 24, wrong separators, a three-digit month and an unknown letter all
    // fail rather than give a partial result. The AM/PM rows map 12:30 PM to 12:30 and 12:30 AM to
    // 00:30, and a +0300 offset is subtracted to give UTC.
    const struct {
        const char* pattern;
        const char* text;
        std::optional<system_clock::time_point> date;
    } cases[] = {
        {"yyyy-MM-dd HH:mm", "2026-03-02 09:05", at(2026, 3, 2, 9, 5)},
        {"yyyy-M-d HH:m", "2026-3-2 09:5", at(2026, 3, 2, 9, 5)},
        {"yyyy-M-d HH:m", "2026-03-02 09:05", at(2026, 3, 2, 9, 5)},
        // Doubled letters read exactly two digits.
        {"yyyy-MM-dd HH:mm", "2026-3-2 9:5", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-3-02 09:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-03-2 09:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-03-02 9:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-03-02 09:5", std::nullopt},
        {"yyyy-M-d HH:m", "2026-3-2 9:5", std::nullopt},
        {"HH:mm:ss", "09:05:3", std::nullopt},
        {"yyyy-MM-dd HH:mm:ss", "2024-02-29 23:59:59", at(2024, 2, 29, 23, 59, 59)},
        {"dd MMM yyyy h:mm a", "02 mar 2026 12:30 PM", at(2026, 3, 2, 12, 30)},
        {"dd MMM yyyy h:mm a", "02 March 2026 12:30 AM", at(2026, 3, 2, 0, 30)},
        {"yyyy-MM-dd'T'HH:mmZ", "2026-03-02T12:05+0300", at(2026, 3, 2, 9, 5)},
        {"yyyy-MM-dd HH:mm", "2026-03-02 09:05 ", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-03-02", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-02-30 09:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-13-01 09:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-03-02 24:00", std::nullopt},
        {"yyyy-MM-dd HH:mm", "", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026/03/02 09:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "abcd-ef-gh ij:kl", std::nullopt},
        {"yyyy-MM-dd HH:mm", "2026-003-02 09:05", std::nullopt},
        {"yyyy-MM-dd Q", "2026-03-02 Q", std::nullopt},
        // Outside what a wall-clock time can hold: rejected, not wrapped around.
        {"yyyy-MM-dd HH:mm", "0024-03-05 09:05", std::nullopt},
        {"yyyy-MM-dd HH:mm", "9999-03-05 09:05", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormatter(c.pattern).date(c.text), c.date) << c.pattern << " <- " << c.text;

    const DateFormatter formatter("yyyy-MM-dd HH:mm:ss");
    // floor drops the 42 ms that this pattern cannot hold; without it the round trip could not
    // compare equal.
    const auto whole = floor<seconds>(instant);
    EXPECT_EQ(formatter.date(formatter.string(whole)), whole);
}
