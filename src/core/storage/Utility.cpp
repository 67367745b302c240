/*
 * Helpers for files, child processes and timers. Folder scans go through sortedEntries, so their
 * results follow name order rather than the file system's order. unzip unpacks into a private
 * staging folder, which replaces the destination only after its links and special files are
 * removed. numberedFileAddress counts matching files to pick a free numbered name, and saveJpeg
 * encodes a picture and writes it atomically. The virtual-machine check joins DMI texts with a
 * detector's answer and looks for telling words, and repeat runs a step on the main loop's timer
 * until it finishes or is stopped.
 */
#include "storage/Utility.h"

#include "model/AppError.h"
#include "model/JsonReaders.h"
#include "model/Utf8.h"
#include "storage/AtomicFile.h"
#include "storage/Logger.h"
#include "storage/SafePathComponent.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace veyla {

namespace fs = std::filesystem;

namespace {

std::string lowercased(std::string_view text)
{
    return json::lowercased(text);
}

bool isHidden(const fs::path& entry)
{
    const auto name = entry.filename().string();
    return !name.empty() && name[0] == '.';
}

// A folder that an archive is unpacked into first; removed unless it replaced its destination.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder()
    {
        std::error_code error;
        if (!path_.empty())
            fs::remove_all(path_, error);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Keeps only folders and regular files (never following a link), then moves the folder
    // into the destination's place.
    bool replace(const fs::path& destination)
    {
        std::error_code error;
        std::vector<fs::path> doomed;
        for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
            const auto status = it->symlink_status(error);
            if (error)
                return false;
            // Links, pipes, sockets and devices are only collected here; they are removed after
            // the walk ends.
            if (!fs::is_directory(status) && !fs::is_regular_file(status))
                doomed.push_back(it->path());
        }
        if (error)
            return false;
        for (const auto& item : doomed)
            if (!fs::remove(item, error) || error)
                return false;
        fs::remove_all(destination, error); // a link in its place goes, not what it points at
        if (error)
            return false;
        // If the rename fails, path_ is kept, so the destructor removes the staging folder while
        // the destination stays removed.
        fs::rename(path_, destination, error);
        if (error)
            return false;
        path_.clear();
        return true;
    }

private:
    fs::path path_;
};

// Entries of a folder sorted by name, so results do not depend on the file system's order.
std::vector<fs::path> sortedEntries(const fs::path& folder, std::error_code& error)
{
    std::vector<fs::path> entries;
    // On a read error the loop stops, and the entries read so far come back with error set; the
    // callers check error before trusting them.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string extensionOf(const fs::path& entry)
{
    const auto ext = entry.extension().string();
    // The dot is dropped: "a/b.PDF" gives "PDF", and a name without an extension gives "".
    return ext.empty() ? ext : ext.substr(1);
}

} // namespace

std::optional<std::string> Utility::runCommand(const fs::path& launchPath, const std::vector<std::string>& arguments,
                                               const std::function<void(bool)>& completion)
{
    const ProcessResult result = ChildProcess::run(launchPath, arguments);
    // The completion learns only whether the program started, and it runs before the output is
    // examined.
    if (completion)
        completion(result.launched);
    if (!result.launched)
        return std::string();
    if (!isValidUtf8(result.output))
        return std::nullopt;
    std::istringstream lines(json::trim(result.output));
    std::string line;
    std::string joined;
    bool first = true;
    while (std::getline(lines, line)) {
        // Lines mentioning ioctl are dropped: the output "ioctl failed\nok" comes back as "ok".
        if (line.find("ioctl") != std::string::npos)
            continue;
        if (!first)
            joined += '\n';
        joined += line;
        first = false;
    }
    return json::trim(joined);
}

std::unique_ptr<ChildProcess> Utility::unzip(platform::MainLoop& loop, const fs::path& archive,
                                             std::function<void(std::optional<fs::path>)> completion)
{
    const std::string name = archive.filename().string();
    // The folder is named after the archive up to its first dot, so "exam.v2.zip" unpacks into
    // "exam"; a name starting with a dot gives an empty text, which safePathComponent turns into
    // "_".
    const std::string folderName = safePathComponent(name.substr(0, name.find('.')));
    const fs::path destination = archive.parent_path() / folderName;
    // unzip strips "../" and leading "/" but keeps links, and writes through a link that an
    // earlier unpack left in the destination. So it unpacks into a fresh private folder, the
    // links and special files are dropped there, and only then it replaces the destination.
    std::string pattern = (archive.parent_path() / ("." + folderName + ".unpack-XXXXXX")).string();
    // mkdtemp replaces the six X's and makes the folder with owner-only rights; on failure the
    // completion is posted through the loop, so it never runs before unzip returns.
    if (!::mkdtemp(pattern.data())) {
        loop.post([completion = std::move(completion)] { completion(std::nullopt); });
        return nullptr;
    }
    // The staging folder is shared with the callback, so it lives until the callback is destroyed
    // and is then removed, unless replace moved it.
    auto staging = std::make_shared<StagingFolder>(fs::path(pattern));
    ProcessOptions options;
    options.discardOutput = true;
    return ChildProcess::start(loop, "/usr/bin/unzip", {"-o", archive.string(), "-d", pattern},
                               options,
                               [archive, destination, staging, completion = std::move(completion)](const ProcessResult& result) {
                                   if (!result.launched) {
                                       std::cout << "Command Error: " << result.launchError << std::endl;
                                       completion(std::nullopt);
                                       return;
                                   }
                                   // A nonzero exit or a failed replace leaves the archive in
                                   // place; it is deleted only after its content has reached the
                                   // destination.
                                   if (!result.succeeded() || !staging->replace(destination)) {
                                       completion(std::nullopt);
                                       return;
                                   }
                                   std::error_code error;
                                   fs::remove(archive, error);
                                   completion(destination);
                               });
}

fs::path Utility::numberedFileAddress(const std::string& fileName, const fs::path& folder)
{
    const std::string name = safePathComponent(fileName);
    const auto dot = name.rfind('.');
    const std::string extension = lowercased(dot == std::string::npos ? std::string() : name.substr(dot + 1));
    const std::string lowerName = lowercased(name);
    std::error_code error;
    const auto entries = sortedEntries(folder, error);
    int count = 0;
    if (!error) {
        for (const auto& entry : entries) {
            if (isHidden(entry))
                continue;
            // Matching ignores case and works by substring: for "Photo.JPG", the entries
            // "000_photo.jpg" and "001_photo.jpg" both count, giving 2 and so "002_Photo.JPG".
            if (lowercased(extensionOf(entry)) == extension && lowercased(entry.filename().string()).find(lowerName) != std::string::npos)
                ++count;
        }
    }
    // A deleted earlier file would make the count point at a name still in use: move on
    // to the next free number rather than overwrite it.
    for (;; ++count) {
        char prefix[32];
        // At least three digits: 7 gives "007_", and 1000 gives "1000_".
        std::snprintf(prefix, sizeof prefix, "%03d_", count);
        const fs::path address = folder / (prefix + name);
        // symlink_status makes a dangling link count as a name in use.
        if (!fs::exists(fs::symlink_status(address, error)))
            return address;
    }
}

int Utility::fileCount(const fs::path& folder, std::string_view extension)
{
    std::error_code error;
    const auto entries = sortedEntries(folder, error);
    if (error)
        return 0;
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const fs::path& entry) {
        // Here the extension is compared as given, case included, so "pdf" does not count "a.PDF";
        // hidden entries are left out.
        return !isHidden(entry) && extensionOf(entry) == extension;
    }));
}

std::optional<fs::path> Utility::firstFile(const fs::path& folder, std::string_view extension)
{
    const std::string wanted = lowercased(extension);
    std::error_code error;
    const auto entries = sortedEntries(folder, error);
    if (error)
        return std::nullopt;
    for (const auto& entry : entries) {
        // Entries are checked in name order, and a folder is searched as soon as it comes up, so
        // "a/x.pdf" is found before "b.pdf"; hidden entries are not skipped here.
        if (lowercased(extensionOf(entry)) == wanted)
            return entry;
        // Folders only, never through links, so a link loop cannot trap the search.
        if (fs::is_directory(fs::symlink_status(entry, error)))
            if (auto found = firstFile(entry, extension))
                return found;
    }
    return std::nullopt;
}

void Utility::deleteIfExists(const fs::path& item, Logger& logger)
{
    std::error_code error;
    // With symlink_status a dangling link still counts as present, and remove_all removes a link
    // itself, not its target.
    if (!fs::exists(fs::symlink_status(item, error)))
        return;
    fs::remove_all(item, error);
    if (error)
        logger.log("Unable to delete: " + error.message());
}

bool Utility::makeFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::cout << "Error while creating log files directory: " << error.message() << std::endl;
        return false;
    }
    return true;
}

bool Utility::saveJpeg(const cv::Mat& picture, const fs::path& address, Logger& logger,
                       const std::function<void(const fs::path&)>& recompress)
{
    std::vector<unsigned char> jpeg;
    bool encoded = false;
    if (!picture.empty()) {
        try {
            // imencode throws on picture types it cannot encode; that case and an empty picture
            // both end in the same logged failure.
            encoded = cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
        } catch (const cv::Exception&) {
            encoded = false;
        }
    }
    if (!encoded || jpeg.empty()) {
        logger.log("Failed to save image: the picture has no image data");
        return false;
    }
    if (const auto error = writeFileAtomically(address, {reinterpret_cast<const char*>(jpeg.data()), jpeg.size()})) {
        logger.log("Failed to save image: " + error.message());
        return false;
    }
    // recompress runs only after the file was written, and it gets the file's address.
    if (recompress)
        recompress(address);
    return true;
}

bool Utility::looksVirtual(std::string_view text)
{
    const std::string lower = lowercased(text);
    // The test is a substring match on the lower-cased text: "VirtualBox" and "QEMU Standard PC"
    // both match.
    for (const char* word : {"virtual", "virtual machine", "vmware", "qemu", "machine"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

std::string Utility::virtualMachineText(const fs::path& dmiFolder, const fs::path& detectVirt)
{
    std::string text;
    for (const char* name : {"sys_vendor", "product_name"}) {
        std::ifstream in(dmiFolder / name);
        if (!in)
            continue;
        std::stringstream content;
        content << in.rdbuf();
        const auto value = json::trim(content.str());
        if (!value.empty())
            text += (text.empty() ? "" : "\n") + value;
    }
    std::error_code error;
    if (fs::exists(detectVirt, error)) {
        ProcessOptions options;
        options.errors = ProcessOptions::Errors::discard;
        const auto result = ChildProcess::run(detectVirt, {"--vm"}, options);
        const auto answer = json::trim(result.output);
        // It names the hypervisor ("kvm", "oracle", ...): say in words what it found.
        if (result.succeeded() && !answer.empty() && answer != "none")
            text += (text.empty() ? "" : "\n") + ("virtual machine: " + answer);
    }
    return text;
}

bool Utility::isVirtualMachine()
{
    const auto text = virtualMachineText();
    // Any detector answer other than "none" adds "virtual machine: ...", which looksVirtual always
    // matches.
    return !text.empty() && looksVirtual(text);
}

platform::TimerHandle Utility::repeat(platform::MainLoop& loop, double seconds, std::function<bool()> step)
{
    // The caller's handle stops the repetition through `stopped`. The loop's timer keeps
    // the state (and its own handle) alive until the step is done or the caller stopped it;
    // then the timer is invalidated and the loop lets go of both.
    struct Repeat {
        std::function<bool()> step;
        platform::TimerHandle timer;
    };
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<Repeat>();
    state->step = std::move(step);
    state->timer = loop.every(platform::seconds(seconds), [state, stopped] {
        // stopped is checked before the step runs, so the step never runs again once the caller
        // has stopped it; a true result from the step ends the repetition too.
        if (*stopped || !state->step || state->step()) {
            *stopped = true;
            state->step = nullptr;
            state->timer.invalidate();
        }
    });
    // The returned handle shares only the flag, not the timer or the state.
    return platform::TimerHandle(stopped);
}

} // namespace veyla
