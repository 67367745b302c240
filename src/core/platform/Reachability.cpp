#include "platform/Reachability.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace veyla::platform {

namespace {

constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;)
        out.push_back(f);
    return out;
}

bool hexFlags(const std::string& text, unsigned long& flags)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    flags = std::strtoul(text.c_str(), &end, 16);
    return end && *end == '\0';
}

bool usable(const std::string& iface, const std::string& flagText)
{
    unsigned long flags = 0;
    return iface != "lo" && hexFlags(flagText, flags) && (flags & kRouteUp) && !(flags & kRouteReject);
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line is a header.
bool ipv4Default(std::string_view table)
{
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        auto f = fields(line);
        if (f.size() >= 8 && f[1] == "00000000" && f[7] == "00000000" && usable(f[0], f[3]))
            return true;
    }
    return false;
}

// dest destPrefixLen src srcPrefixLen nextHop metric refCnt use flags iface; no header.
bool ipv6Default(std::string_view table)
{
    std::istringstream in{std::string(table)};
    std::string line;
    while (std::getline(in, line)) {
        auto f = fields(line);
        if (f.size() >= 10 && f[0] == std::string(32, '0') && f[1] == "00" && usable(f[9], f[8]))
            return true;
    }
    return false;
}

std::string slurp(const char* path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

bool hasDefaultRoute(std::string_view ipv4Table, std::string_view ipv6Table)
{
    return ipv4Default(ipv4Table) || ipv6Default(ipv6Table);
}

bool isInternetReachable()
{
    return hasDefaultRoute(slurp("/proc/net/route"), slurp("/proc/net/ipv6_route"));
}

} // namespace veyla::platform
