/*
 * Tests SystemInfo, which gathers locale, time zone, address, hardware model and OS name from a
 * root folder, an environment lookup and an interface list and renders them as fixed text, and
 * StartupHousekeeping, which removes the log folder, writes the system-info file and clears the
 * temporary exam folder. sourcesIn points every source at a temporary root and a fake environment,
 * so collection runs without reading the real machine. expectedText is the exact text for
 * fixedValues, with or without the model line.
 */
#include "app/StartupHousekeeping.h"
#include "app/SystemInfo.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// The separator of 31 dashes that opens, splits and closes the text's sections.
const std::string rule(31, '-');

SystemInfo::Values fixedValues()
{
    SystemInfo::Values v;
    v.locale = "de_DE";
    v.timeZone = "Europe/Berlin";
    v.time = "2026-03-02 09:00:00 +0000";
    v.ip = "10.0.0.5";
    v.model = "ThinkPad X1";
    v.osVersion = "Debian GNU/Linux 12 (bookworm)";
    v.appVersion = "2.0.0";
    return v;
}

std::string expectedText(bool withModel)
{
    // Calendar, AM and PM lines are fixed text not taken from Values, and the text ends with the
    // last rule and no line feed.
    return rule + "\nLocal: de_DE\nTime Zone: Europe/Berlin\nCalendar: gregorian\nAm Symbol: AM\nPm Symbol: PM"
                  "\nTime: 2026-03-02 09:00:00 +0000\nIP: 10.0.0.5\n" +
           rule + (withModel ? "\nModel: ThinkPad X1" : "") + "\nmacOS Version: Debian GNU/Linux 12 (bookworm)\n" + rule +
           "\nApp: Veyla\nVersion: 2.0.0\nRelease: 2\nBuild: INTEL\n" + rule;
}

SystemInfo::Sources sourcesIn(const fs::path& root, std::map<std::string, std::string> env,
                              std::vector<SystemInfo::Interface> interfaces = {})
{
    SystemInfo::Sources s;
    s.root = root;
    // The lambda captures the map by value, so the returned function stays valid after sourcesIn
    // returns.
    s.environment = [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    s.interfaces = [interfaces] { return interfaces; };
    s.appVersion = "2.0.0";
    return s;
}

} // namespace

TEST(SystemInfo, TextHasItsLinesInOrderWithoutAFinalLineFeed)
{
    auto values = fixedValues();
    EXPECT_EQ(SystemInfo::text(values), expectedText(true));
    values.model.reset();
    EXPECT_EQ(SystemInfo::text(values), expectedText(false));
}

TEST(SystemInfo, CollectsFromTheMachinesFiles)
{
    test::TempDir root;
    test::writeFile(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    test::writeFile(root / "etc/timezone", "Europe/Berlin\n");
    test::writeFile(root / "sys/class/dmi/id/product_name", "ThinkPad X1\n");
    // Only eth1's address reaches the expected text: lo, eth0 and the later wlan0 are passed over.
    // LANG loses its encoding suffix to give de_DE.
    auto sources = sourcesIn(root.path(), {{"LANG", "de_DE.UTF-8"}},
                             {{"lo", "127.0.0.1", true, true}, {"eth0", "192.168.1.2", false, false}, {"eth1", "10.0.0.5", true, false},
                              {"wlan0", "10.0.0.9", true, false}});
    // The same instant as the time line in expectedText, at offset +0000.
    auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);
    EXPECT_EQ(SystemInfo::text(SystemInfo::collect(sources, now)), expectedText(true));

    // Nothing readable: no model line, no OS name, no address.
    test::TempDir empty;
    // With only the loopback interface the address is the text NULL; with no locale variables and
    // no zone source the defaults are en_US_POSIX and UTC.
    auto bare = SystemInfo::collect(sourcesIn(empty.path(), {}, {{"lo", "127.0.0.1", true, true}}), now);
    EXPECT_EQ(bare.model, std::nullopt);
    EXPECT_EQ(bare.osVersion, "");
    EXPECT_EQ(bare.ip, "NULL");
    EXPECT_EQ(bare.locale, "en_US_POSIX");
    EXPECT_EQ(bare.timeZone, "UTC");
}

TEST(SystemInfo, SourceReadingRules)
{
    test::TempDir root;
    fs::create_directories(root / "etc");
    // etc/localtime as a link into zoneinfo supplies the zone name whenever TZ is unset or empty.
    fs::create_symlink("/usr/share/zoneinfo/America/New_York", root / "etc/localtime");
    struct Case {
        std::map<std::string, std::string> env;
        // Locale order is LC_ALL, then LC_MESSAGES, then LANG; an empty variable is skipped, the C
        // locale counts as none, and anything from a dot or @ on is cut. TZ beats the link, and a
        // leading colon and zoneinfo path are trimmed to the zone name.
        std::string locale, timeZone;
    } cases[] = {
        {{}, "en_US_POSIX", "America/New_York"},
        {{{"LANG", "C.UTF-8"}}, "en_US_POSIX", "America/New_York"},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "sv_SE@euro"}}, "sv_SE", "America/New_York"},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", "pt_BR"}}, "pt_BR", "America/New_York"},
        {{{"TZ", "Asia/Tokyo"}}, "en_US_POSIX", "Asia/Tokyo"},
        {{{"TZ", ":/usr/share/zoneinfo/Europe/Paris"}}, "en_US_POSIX", "Europe/Paris"},
        {{{"TZ", ""}}, "en_US_POSIX", "America/New_York"},
    };
    for (const auto& c : cases) {
        auto sources = sourcesIn(root.path(), c.env);
        EXPECT_EQ(SystemInfo::localeIdentifier(sources), c.locale);
        EXPECT_EQ(SystemInfo::timeZoneIdentifier(sources), c.timeZone);
    }

    struct ModelCase {
        std::string bytes;
        // Tabs, control bytes and the line feed are dropped while spaces stay; an empty line or a
        // byte that is not valid UTF-8 gives no model.
        std::optional<std::string> model;
    } models[] = {
        {"Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
        {"\t Latitude 5420 \x01\n", " Latitude 5420 "},
        {"\n", std::nullopt},
        {"Mod\xFFl\n", std::nullopt},
    };
    for (const auto& m : models) {
        // The same file is rewritten for each case, so no case depends on an earlier one.
        test::writeFile(root / "sys/class/dmi/id/product_name", m.bytes);
        EXPECT_EQ(SystemInfo::hardwareModel(sourcesIn(root.path(), {})), m.model);
    }

    // With no etc/os-release, usr/lib/os-release is read; single quotes are stripped and
    // backslash-escaped double quotes unescaped.
    test::writeFile(root / "usr/lib/os-release", "PRETTY_NAME='Fedora \\\"Linux\\\" 40'\n");
    EXPECT_EQ(SystemInfo::osVersion(sourcesIn(root.path(), {})), "Fedora \"Linux\" 40");
}

TEST(StartupHousekeeping, LogFolderGoesOnlyWithMoreThanTwoVisibleLogFiles)
{
    // Only visible regular files ending in lower-case .log count, and more than two are needed;
    // hidden files, .LOG, a folder named sub.log and other files do not count, yet other files do
    // not stop the deletion. Neither outcome logs or prints anything.
    struct Case {
        std::vector<std::string> files;
        bool deleted;
    } cases[] = {
        {{}, false},
        {{"a.log", "b.log"}, false},
        {{"a.log", "b.log", "c.log"}, true},
        {{"a.log", "b.log", ".c.log"}, false},
        {{"a.log", "b.log", "c.LOG", "01-03-2026.txt", "02-03-2026.txt", "03-03-2026.txt"}, false},
        {{"a.log", "b.log", "sub.log/x"}, false},
        {{"a.log", "b.log", "c.log", "02-03-2026.txt"}, true},
    };
    for (const auto& c : cases) {
        test::TempDir docs;
        const fs::path folder = docs / "Veyla-Logs";
        fs::create_directories(folder);
        for (const auto& f : c.files)
            test::writeFile(folder / f, "x");
        std::vector<std::string> logged;
        std::ostringstream out;
        StartupHousekeeping housekeeping({docs.path(), docs / "tmp"}, [&](std::string_view m) { logged.emplace_back(m); }, out);
        EXPECT_EQ(housekeeping.cleanLogFolder(), c.deleted);
        EXPECT_EQ(fs::exists(folder), !c.deleted);
        EXPECT_TRUE(logged.empty());
        EXPECT_EQ(out.str(), "");
    }
}

TEST(StartupHousekeeping, WritesSystemInfoAndClearsTheTemporaryExamFolder)
{
    test::TempDir dir;
    std::ostringstream out;
    StartupHousekeeping housekeeping({dir / "Documents", dir / "Veyla Exam"}, {}, out);

    // An older and longer file must be replaced whole, not overwritten in part.
    test::writeFile(dir / "Documents/system_info.txt", "an older, longer text from the last run");
    ASSERT_TRUE(housekeeping.writeSystemInfo(expectedText(true)));
    EXPECT_EQ(test::readFile(dir / "Documents/system_info.txt"), expectedText(true));
    // A single entry in Documents shows the write left no temporary or backup file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Documents"), fs::directory_iterator()), 1);

    test::writeFile(dir / "Veyla Exam/Event/recordings/1.mov", "v");
    housekeeping.clearTemporaryExamFolder();
    EXPECT_FALSE(fs::exists(dir / "Veyla Exam"));
    housekeeping.clearTemporaryExamFolder(); // already gone: nothing to say
    EXPECT_EQ(out.str(), "");

    // Documents is a file: the write fails, is printed, and start-up goes on.
    test::TempDir other;
    test::writeFile(other / "Documents", "not a folder");
    std::ostringstream failures;
    StartupHousekeeping broken({other / "Documents", other / "tmp"}, {}, failures);
    EXPECT_FALSE(broken.writeSystemInfo("x"));
    // rfind at position 0 checks that the printed text begins with "Error: ".
    EXPECT_EQ(failures.str().rfind("Error: ", 0), 0u);
    // The failed write leaves the file that stood in the way unchanged.
    EXPECT_EQ(test::readFile(other / "Documents"), "not a folder");
}
