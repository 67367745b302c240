/*
 * Checks hasDefaultRoute against pairs of IPv4 and IPv6 route table texts. A pair counts as
 * reachable only when one table holds a default route that is up, not on loopback and not a reject
 * route. Empty, header-only or malformed text gives unreachable.
 */
#include "platform/Reachability.h"

#include <gtest/gtest.h>

using namespace veyla::platform;

namespace {

// Tab-separated column header that every IPv4 text below starts with; this header on its own
// yields no route.
const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(Reachability, NeedsAnUpDefaultRouteOffLoopback)
{
    struct Case {
        // The IPv4 text comes first and the IPv6 text second; the IPv6 rows have no header and
        // separate their columns with spaces.
        std::string v4, v6;
        bool reachable;
    } cases[] = {
        {std::string(header) + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "", true},
        {std::string(header) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", false},
        {std::string(header) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", false}, // not up
        {std::string(header) + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {std::string(header), "", false},
        {"", "", false},
        {"garbage\n\n\tx", "nonsense", false},
        {std::string(header),
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n",
         true},
        {std::string(header),
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n",
         false},
        {std::string(header),
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00000201     eth0\n",
         false}, // reject route
    };
    // Streams both texts, split by a bar, so a failing row can be found in the output.
    for (const auto& c : cases)
        EXPECT_EQ(hasDefaultRoute(c.v4, c.v6), c.reachable) << c.v4 << "|" << c.v6;
}

} // namespace
