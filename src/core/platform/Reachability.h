#pragma once

#include <string>
#include <string_view>

namespace veyla::platform {

// True when the machine has a usable default route (IPv4 or IPv6) on an interface other
// than loopback. No packet is sent: this says whether trying the network makes sense.
bool isInternetReachable();

// The same decision over the text of a routing table, so it can be checked without a network.
// ipv4Table is the layout of /proc/net/route, ipv6Table that of /proc/net/ipv6_route.
bool hasDefaultRoute(std::string_view ipv4Table, std::string_view ipv6Table = {});

} // namespace veyla::platform
