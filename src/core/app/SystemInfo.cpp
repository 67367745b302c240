/*
 * Builds the system-information text in two steps: collect() gathers values from Sources, and
 * text() formats a Values record into ruled lines. Sources supplies an environment lookup, an
 * interface lister, the app version and a root under which every system file is read. Each probe
 * falls back to a fixed value when its source is missing or unreadable: "en_US_POSIX", "UTC",
 * "NULL", an empty version or an absent model. As a result, collect() needs no error handling for
 * missing sources. Reading every file under the root lets a directory tree stand in for the real
 * one.
 */
#include "app/SystemInfo.h"

#include "model/JsonReaders.h"
#include "model/Utf8.h"
#include "storage/GlobalConstants.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace veyla {

namespace {

// A rule of 31 dashes opens the text and separates its sections.
const std::string rule(31, '-');

// Reads the whole file as raw bytes; nullopt only when it cannot be opened.
std::optional<std::string> readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::filesystem::path under(const std::filesystem::path& root, const std::string& absolute)
{
    // relative_path drops the leading "/", because joining an absolute path would discard the
    // root: root "/tmp/r" and "/etc/timezone" give "/tmp/r/etc/timezone".
    return root / std::filesystem::path(absolute).relative_path();
}

// ASCII control bytes, tab and newline included, plus DEL; bytes from 0x80 up are kept, so UTF-8
// text survives.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Trims only at the ends: "Model X\n" becomes "Model X", while inner controls stay.
std::string trimControls(std::string text)
{
    size_t begin = 0;
    while (begin < text.size() && isControl(static_cast<unsigned char>(text[begin])))
        ++begin;
    size_t end = text.size();
    while (end > begin && isControl(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// KEY=value or KEY="value" of an os-release file; shell quoting beyond that is not used there.
std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind at position 0 is a prefix test, so key "NAME" does not match a "PRETTY_NAME="
        // line.
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string value = json::trim(line.substr(key.size() + 1));
        // Quotes are stripped only when the same quote opens and closes: "\"Ubuntu 22.04 LTS\""
        // gives Ubuntu 22.04 LTS.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string unescaped;
        // A backslash is dropped and the next character kept literally, so a\"b becomes a"b; a
        // trailing lone backslash is kept.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unescaped.push_back(value[i]);
        }
        // An empty value does not end the search; a later line with the same key can still supply
        // one.
        if (!unescaped.empty())
            return unescaped;
    }
    return std::nullopt;
}

std::optional<std::string> zoneFromPath(const std::string& path)
{
    static const std::string marker = "zoneinfo/";
    // The last "zoneinfo/" counts: "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin",
    // while a path ending in "zoneinfo/" gives nothing.
    auto at = path.rfind(marker);
    if (at == std::string::npos || at + marker.size() >= path.size())
        return std::nullopt;
    return path.substr(at + marker.size());
}

} // namespace

std::string SystemInfo::text(const Values& v)
{
    std::string out = rule;
    // Each line is prefixed, not suffixed, with a line feed, so the text has no final one.
    auto line = [&out](const std::string& text) { out += "\n" + text; };
    line("Local: " + v.locale);
    line("Time Zone: " + v.timeZone);
    line("Calendar: " + v.calendar);
    line("Am Symbol: " + v.amSymbol);
    line("Pm Symbol: " + v.pmSymbol);
    line("Time: " + v.time);
    line("IP: " + v.ip);
    line(rule);
    // Without a model the line is omitted entirely, not printed empty.
    if (v.model)
        line("Model: " + *v.model);
    line("macOS Version: " + v.osVersion);
    line(rule);
    line("App: Veyla");
    line("Version: " + v.appVersion);
    line("Release: 2");
    line("Build: INTEL");
    line(rule);
    return out;
}

SystemInfo::Values SystemInfo::collect(const Sources& sources, platform::Clock::WallTime now)
{
    // calendar, amSymbol and pmSymbol keep the defaults of Values; collect never sets them.
    Values v;
    v.locale = localeIdentifier(sources);
    v.timeZone = timeZoneIdentifier(sources);
    v.time = dateDescription(now);
    // Without an interface lister the list is empty, and the address becomes "NULL".
    v.ip = ipAddress(sources.interfaces ? sources.interfaces() : std::vector<Interface>{});
    v.model = hardwareModel(sources);
    v.osVersion = osVersion(sources);
    v.appVersion = sources.appVersion;
    return v;
}

std::optional<std::string> SystemInfo::processEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string SystemInfo::clientVersion()
{
    return GlobalConstants::clientVersion();
}

std::vector<SystemInfo::Interface> SystemInfo::systemInterfaces()
{
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    // When getifaddrs fails, the result is an empty list.
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Entries without an address, or not IPv4, are skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char buffer[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer))
            continue;
        out.push_back(Interface{a->ifa_name ? a->ifa_name : "", buffer, (a->ifa_flags & IFF_UP) != 0,
                                (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    // The list is freed only after each name and address has been copied into strings.
    freeifaddrs(list);
    return out;
}

std::string SystemInfo::ipAddress(const std::vector<Interface>& interfaces)
{
    for (const auto& i : interfaces)
        if (i.up && !i.loopback && !i.address.empty())
            return i.address;
    return "NULL";
}

std::string SystemInfo::localeIdentifier(const Sources& sources)
{
    std::string value;
    // The variables are tried in this precedence, and the first non-empty one wins.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = sources.environment ? sources.environment(name) : std::nullopt;
        if (v && !v->empty()) {
            value = *v;
            break;
        }
    }
    // Cuts the codeset and modifier: "en_US.UTF-8" and "de_DE@euro" give "en_US" and "de_DE"; a
    // value without them stays whole.
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX")
        return "en_US_POSIX";
    return value;
}

std::string SystemInfo::timeZoneIdentifier(const Sources& sources)
{
    // A leading ':' is dropped: ":/usr/share/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo", and
    // "Europe/Paris" is returned as is. An absolute path without "zoneinfo/" falls through to the
    // files.
    if (auto tz = sources.environment ? sources.environment("TZ") : std::nullopt; tz && !tz->empty()) {
        std::string name = tz->front() == ':' ? tz->substr(1) : *tz;
        if (auto zone = zoneFromPath(name))
            return *zone;
        if (!name.empty() && name.front() != '/')
            return name;
    }
    if (auto text = readText(under(sources.root, "/etc/timezone"))) {
        // Only the first line is used, trimmed.
        std::string name = json::trim(text->substr(0, text->find('\n')));
        if (!name.empty())
            return name;
    }
    std::error_code ec;
    // read_symlink fails when etc/localtime is a plain file or missing, which leaves "UTC".
    auto target = std::filesystem::read_symlink(under(sources.root, "/etc/localtime"), ec);
    if (!ec)
        if (auto zone = zoneFromPath(target.string()))
            return *zone;
    return "UTC";
}

std::optional<std::string> SystemInfo::hardwareModel(const Sources& sources)
{
    auto text = readText(under(sources.root, "/sys/class/dmi/id/product_name"));
    // Text that is not valid UTF-8 counts as absent.
    if (!text || !isValidUtf8(*text))
        return std::nullopt;
    std::string model = trimControls(*text);
    if (model.empty())
        return std::nullopt;
    return model;
}

std::string SystemInfo::osVersion(const Sources& sources)
{
    // The first file that names PRETTY_NAME wins; an etc/os-release without it defers to
    // usr/lib/os-release.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto text = readText(under(sources.root, file)))
            if (auto name = osReleaseValue(*text, "PRETTY_NAME"))
                return *name;
    return {};
}

std::string SystemInfo::dateDescription(platform::Clock::WallTime time)
{
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // Always formatted in UTC, so the fixed "+0000" suffix matches the broken-down time.
    gmtime_r(&t, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return buffer;
}

} // namespace veyla
