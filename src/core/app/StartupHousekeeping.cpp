/*
 * Does the client's start-up tidying against the paths given at construction: it deletes the
 * Documents log folder once it collects more than two visible ".log" files, writes the
 * system-information text into Documents, and removes the previous run's temporary exam folder.
 * Every filesystem call takes an error_code, so nothing here throws. Failures go to the log
 * callback for the log folder and to `out_` as "Error: ..." lines otherwise. The three operations
 * share only the paths and do not depend on each other's order.
 */
#include "app/StartupHousekeeping.h"

#include "app/SystemInfo.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace veyla {

StartupHousekeeping::StartupHousekeeping(Paths paths, Log log, std::ostream& out)
    : paths_(std::move(paths)), log_(std::move(log)), out_(out)
{
}

bool StartupHousekeeping::cleanLogFolder()
{
    if (!paths_.documents)
        return false;
    const fs::path folder = *paths_.documents / logFolderName;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return false;
    int logs = 0;
    // The loop stops at the first iteration error, so a failing folder is judged on the entries
    // counted so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        // Dot-prefixed names, other extensions and non-regular entries are not counted: "a.log",
        // "b.log" and ".c.log" make 2, and the folder stays.
        if (!name.empty() && name.front() != '.' && p.extension() == ".log" && it->is_regular_file(ec))
            ++logs;
    }
    if (logs <= 2)
        return false;
    // Removes the whole folder, including files that are not logs.
    fs::remove_all(folder, ec);
    if (ec) {
        // `log_` may be an empty function, hence the check.
        if (log_)
            log_("Unable to delete: " + ec.message());
        return false;
    }
    return true;
}

std::optional<fs::path> StartupHousekeeping::systemInfoFile() const
{
    if (!paths_.documents)
        return std::nullopt;
    return *paths_.documents / SystemInfo::fileName;
}

bool StartupHousekeeping::writeSystemInfo(const std::string& text)
{
    auto file = systemInfoFile();
    if (!file) {
        out_ << "Error: the Documents folder is missing" << std::endl;
        return false;
    }
    std::error_code ec;
    // An error here is not reported on its own; a parent that could not be made shows up as the
    // write failure below.
    fs::create_directories(file->parent_path(), ec);
    // Written beside the target and renamed over it, so a reader never sees half a file.
    fs::path partial = *file;
    partial += ".partial";
    {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        stream << text;
        // Flushing before the state check makes a failed buffered write show in the stream state
        // while the stream is still open.
        stream.flush();
        if (!stream) {
            out_ << "Error: cannot write " << file->string() << std::endl;
            // The partial file is removed on every failure path, so a failed write leaves no
            // ".partial" file beside the target.
            fs::remove(partial, ec);
            return false;
        }
    }
    fs::rename(partial, *file, ec);
    if (ec) {
        out_ << "Error: " << ec.message() << std::endl;
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

void StartupHousekeeping::clearTemporaryExamFolder()
{
    std::error_code ec;
    // A missing folder, or one whose existence cannot be checked, is left alone without a message.
    if (!fs::exists(paths_.temporaryExamFolder, ec))
        return;
    fs::remove_all(paths_.temporaryExamFolder, ec);
    if (ec)
        out_ << "Error: " << ec.message() << std::endl;
}

} // namespace veyla
