#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace veyla {

// The tidying the client does at every start, before any window: the log folder, the
// system information file and the temporary exam folder of the last run.
class StartupHousekeeping {
public:
    using Log = std::function<void(std::string_view)>;

    struct Paths {
        std::optional<std::filesystem::path> documents; // absent: nothing is cleaned or written there
        std::filesystem::path temporaryExamFolder;
    };

    static constexpr const char* logFolderName = "Veyla-Logs";

    // `log` is the support log; `out` the standard output, where the client prints the
    // failures it does not log.
    StartupHousekeeping(Paths paths, Log log, std::ostream& out = std::cout);

    // Deletes the whole log folder when it holds more than two visible ".log" files.
    // Returns true when it was deleted.
    bool cleanLogFolder();
    // Writes the text as Documents/"system_info.txt"; false (and "Error: ..." printed) on failure.
    bool writeSystemInfo(const std::string& text);
    // Removes the temporary exam folder of the last run; an error is printed and ignored.
    void clearTemporaryExamFolder();

    std::optional<std::filesystem::path> systemInfoFile() const;

private:
    Paths paths_;
    Log log_;
    std::ostream& out_;
};

} // namespace veyla
