/*
 * Exercises Logger, which appends time-stamped lines to a daily text file in a given folder,
 * taking time from an injected ManualClock so the stamps are fixed. The fixture forces TZ to UTC
 * so that the clock's start reads 09:00:00. lines() splits a file on newlines for comparison. The
 * tests show four things: path() stays empty until the first log call, the file name comes from
 * the day of that call, lines from concurrent callers stay whole, and a missing or blocked folder
 * turns logging into a no-op.
 */
#include "storage/Logger.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    std::vector<std::string> lines(const fs::path& file)
    {
        std::istringstream in(test::readFile(file));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    test::TempDir dir;
    test::ManualClock clock; // 2026-03-02 09:00:00 UTC
};

} // namespace

TEST_F(LoggerTest, DailyFileGetsOneTimedLinePerCallAndIsAppendedTo)
{
    const fs::path folder = dir / "Documents" / "Veyla-Logs";
    const fs::path file = folder / "02-03-2026.txt";
    test::writeFile(dir / "seed", "");
    {
        Logger logger(folder, clock);
        // The nested log folder does not exist yet, so the first log call must create it along
        // with the file.
        EXPECT_EQ(logger.path(), "");
        logger.log("first");
        clock.advance(std::chrono::seconds(65));
        logger.log("second line");
        EXPECT_EQ(logger.path(), file.string());
    }
    // A second logger on the same folder and day appends to the existing file instead of
    // truncating it. An empty message still yields a stamped line that ends in the marker and a
    // space.
    Logger again(folder, clock);
    again.log("");
    EXPECT_EQ(lines(file), (std::vector<std::string>{"09:00:00/> first", "09:01:05/> second line", "09:01:05/> "}));
}

TEST_F(LoggerTest, TheFileIsNamedAfterTheFirstWriteOfTheRun)
{
    const fs::path folder = dir / "logs";
    Logger logger(folder, clock);
    clock.advance(std::chrono::hours(15)); // 00:00 on 3 March
    logger.log("after midnight");
    clock.advance(std::chrono::hours(24));
    logger.log("a day later, same file");
    // Both lines land in the file named for the first write, even though the second write falls a
    // day later. The folder must hold only that one file.
    EXPECT_EQ(lines(folder / "03-03-2026.txt").size(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(LoggerTest, WithoutAUsableFolderEveryCallDoesNothing)
{
    Logger none(std::nullopt, clock);
    none.log("nowhere");
    EXPECT_EQ(none.path(), "");

    test::writeFile(dir / "file-in-the-way", "x");
    // This folder path runs through a regular file, so it can never be created. Both calls must
    // fail quietly and leave that file's contents untouched.
    Logger blocked(dir / "file-in-the-way" / "Veyla-Logs", clock);
    blocked.log("nowhere either");
    blocked.log("still nothing");
    EXPECT_EQ(test::readFile(dir / "file-in-the-way"), "x");
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave)
{
    Logger logger(dir / "logs", clock);
    constexpr int threads = 8;
    constexpr int perThread = 400;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&logger, t] {
            // Long lines of 300 letters per thread make any split or mixed write show up as
            // foreign letters or broken fields.
            const std::string payload(300, static_cast<char>('a' + t));
            for (int i = 0; i < perThread; ++i)
                logger.log("t" + std::to_string(t) + " " + std::to_string(i) + " " + payload);
        });
    for (auto& w : workers)
        w.join();
    const auto all = lines(logger.path());
    ASSERT_EQ(all.size(), static_cast<size_t>(threads * perThread));
    // "09:00:00/> t<thread> <index> <300 times the thread's letter>", nothing else.
    std::vector<int> next(threads, 0);
    for (const auto& line : all) {
        std::istringstream fields(line);
        std::string time, thread, index, payload, rest;
        // Reading into rest catches an extra token, which would mean two lines had merged.
        // thread[1] is the digit after 't', and that digit is enough because there are fewer than
        // ten threads.
        fields >> time >> thread >> index >> payload >> rest;
        ASSERT_EQ(time, "09:00:00/>") << line.substr(0, 40);
        ASSERT_EQ(thread.size(), 2u);
        const int t = thread[1] - '0';
        ASSERT_TRUE(t >= 0 && t < threads) << thread;
        EXPECT_EQ(payload, std::string(300, static_cast<char>('a' + t)));
        EXPECT_EQ(rest, "");
        EXPECT_EQ(std::stoi(index), next[t]++); // each thread's lines keep their order
    }
}
