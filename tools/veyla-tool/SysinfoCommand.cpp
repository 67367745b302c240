/*
 * Registers the `sysinfo` command, which collects system information from default sources at the
 * current wall-clock time, prints its text form and returns 0.
 */
#include "Command.h"

#include "app/SystemInfo.h"

#include <chrono>
#include <iostream>

using namespace veyla;

namespace {

tool::Registration reg("sysinfo", {"sysinfo  - print the system information text the client writes at start-up",
                                   [](const tool::Args&) -> int {
                                       SystemInfo::Sources sources;
                                       std::cout << SystemInfo::text(SystemInfo::collect(sources, std::chrono::system_clock::now()))
                                                 << "\n";
                                       return 0;
                                   }});

} // namespace
