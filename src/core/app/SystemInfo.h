#pragma once

#include "platform/Clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// The "system_info.txt" the client writes at start-up and uploads with the exam.
class SystemInfo {
public:
    struct Values {
        std::string locale;
        std::string timeZone;
        std::string calendar = "gregorian";
        std::string amSymbol = "AM";
        std::string pmSymbol = "PM";
        std::string time;
        std::string ip = "NULL";
        std::optional<std::string> model; // its line is left out when absent
        std::string osVersion;
        std::string appVersion;
    };

    struct Interface {
        std::string name;
        std::string address; // IPv4, dotted
        bool up = false;
        bool loopback = false;
    };

    // Where the values come from; tests point `root` at a TempDir and pass fixed values.
    struct Sources {
        std::filesystem::path root = "/"; // holds etc/os-release, etc/timezone, etc/localtime, sys/class/dmi/id
        std::function<std::optional<std::string>(const char* name)> environment = processEnvironment;
        std::function<std::vector<Interface>()> interfaces = systemInterfaces;
        std::string appVersion = clientVersion();
    };

    static constexpr const char* fileName = "system_info.txt";

    // Lines joined with line feeds, no final one.
    static std::string text(const Values& values);
    static Values collect(const Sources& sources, platform::Clock::WallTime now);

    static std::optional<std::string> processEnvironment(const char* name);
    // The build's version text, empty when it has none.
    static std::string clientVersion();
    // The IPv4 addresses of this machine's interfaces, in the system's order.
    static std::vector<Interface> systemInterfaces();

    // The first running, non-loopback interface's address; "NULL" when there is none.
    static std::string ipAddress(const std::vector<Interface>& interfaces);
    // "en_US" from LC_ALL, LC_MESSAGES or LANG ("en_US.UTF-8"); "en_US_POSIX" for C/POSIX.
    static std::string localeIdentifier(const Sources& sources);
    // "Europe/Berlin" from TZ, etc/timezone or the etc/localtime link; "UTC" otherwise.
    static std::string timeZoneIdentifier(const Sources& sources);
    // The DMI product name, control characters trimmed; absent when unreadable or empty.
    static std::optional<std::string> hardwareModel(const Sources& sources);
    // PRETTY_NAME of etc/os-release (else usr/lib/os-release); empty when neither names one.
    static std::string osVersion(const Sources& sources);
    // "2026-03-02 09:00:00 +0000".
    static std::string dateDescription(platform::Clock::WallTime time);
};

} // namespace veyla
