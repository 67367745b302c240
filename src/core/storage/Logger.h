#pragma once

#include "platform/Clock.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace veyla {

class GlobalConstants;

// The daily support log: log folder + "dd-MM-yyyy.txt" (the date of the first write of the
// run), each call one line "HH:mm:ss/> message". Safe from any thread: one lock around the
// file, so lines never interleave. Without a log folder, or when the file cannot be opened,
// every call does nothing.
class Logger {
public:
    Logger(std::optional<std::filesystem::path> logFolder, const platform::Clock& clock);
    Logger(const GlobalConstants& constants, const platform::Clock& clock);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void log(std::string_view message);
    // The daily file's path; empty until the first log call, and when there is no log folder.
    std::string path() const;

private:
    void open(); // with mutex_ held

    std::optional<std::filesystem::path> folder_;
    const platform::Clock& clock_;
    mutable std::mutex mutex_; // guards path_, file_, opened_
    std::string path_;
    std::FILE* file_ = nullptr;
    bool opened_ = false;
};

} // namespace veyla
