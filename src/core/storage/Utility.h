#pragma once

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "storage/ChildProcess.h"
#include "storage/DateFormatter.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

class GlobalConstants;
class Logger;
class Response;

// The client's shared operations.
class Utility {
public:
    // Runs the program with the arguments (standard output and error together) and returns
    // the output: trimmed, lines containing "ioctl" dropped; nothing when it is not UTF-8.
    // `completion` gets true once the program ended, false when it could not start.
    static std::optional<std::string> runCommand(const std::filesystem::path& launchPath,
                                                 const std::vector<std::string>& arguments,
                                                 const std::function<void(bool)>& completion = {});

    // Unzips with /usr/bin/unzip into the archive's folder + its name up to the first ".",
    // replacing that folder; links and special files of the archive are dropped, so nothing
    // is written or later read outside it. On success the archive is deleted and the
    // completion (on `loop`) gets the folder; otherwise nothing and the archive stays.
    // Keep the handle while waiting (empty when the unpack could not even begin).
    [[nodiscard]] static std::unique_ptr<ChildProcess> unzip(platform::MainLoop& loop, const std::filesystem::path& archive,
                                                            std::function<void(std::optional<std::filesystem::path>)> completion);

    // The scanned pages in `folder` (pictures, by name) become one PDF, one page per picture,
    // written to the numbered address of the report file name (".pdf") in the home event
    // folder; the address is appended to the session's user files and the document names
    // refreshed. The folder is deleted in every case. Returns the PDF's address when written.
    static std::optional<std::filesystem::path> imagesToPDF(const std::filesystem::path& folder, Response& response,
                                                            const GlobalConstants& constants, Logger& logger);
    // The PDF step alone: pictures of `folder` into a PDF at `destination`; returns the
    // number of pages (0: nothing written). Throws AppError when the folder cannot be listed.
    static int writePDF(const std::filesystem::path& folder, const std::filesystem::path& destination);

    // folder + "NNN_" + fileName, NNN counting the files of the same extension there whose
    // name contains fileName (both compared lower-cased); the folder itself when unlistable.
    static std::filesystem::path numberedFileAddress(const std::string& fileName, const std::filesystem::path& folder);

    // File operations.
    static int fileCount(const std::filesystem::path& folder, std::string_view extension); // top level, no hidden
    static std::optional<std::filesystem::path> firstFile(const std::filesystem::path& folder, std::string_view extension);
    static void deleteIfExists(const std::filesystem::path& item, Logger& logger);
    static bool makeFolder(const std::filesystem::path& folder);

    // JPEG at full quality; `recompress` (the media tool's step) is handed the written file.
    static bool saveJpeg(const cv::Mat& picture, const std::filesystem::path& address, Logger& logger,
                         const std::function<void(const std::filesystem::path&)>& recompress = {});

    // The background picture scaled to the size (black when the resource is missing), BGR.
    static cv::Mat placeholderImage(int width, int height);
    enum class TitleKind { camera, program };
    // The frame opening an episode: time "HH:mm:ss" centred, above it "Face_cheat_0001" or
    // "Program_cheat_0001", white Liberation Sans at 20 points.
    static cv::Mat titleImage(int attempt, TitleKind kind, int width, int height, platform::Clock::WallTime now);
    static std::string titleLabel(int attempt, TitleKind kind);

    // Whether this machine is a virtual machine (DMI vendor and product, systemd-detect-virt).
    static bool isVirtualMachine();
    // The text the test looks at, from a DMI folder and a detect-virt program (skipped when absent).
    static std::string virtualMachineText(const std::filesystem::path& dmiFolder = "/sys/class/dmi/id",
                                          const std::filesystem::path& detectVirt = "/usr/bin/systemd-detect-virt");
    static bool looksVirtual(std::string_view text);

    // A new fixed-locale formatter (en_US_POSIX, Gregorian, local time zone).
    static DateFormatter dateFormatter(std::string dateFormat = {}) { return DateFormatter(std::move(dateFormat)); }

    // Runs `step` on the loop after `seconds`, again after the same delay while it returns
    // false. Dropping or invalidating the handle stops it.
    [[nodiscard]] static platform::TimerHandle repeat(platform::MainLoop& loop, double seconds, std::function<bool()> step);
};

} // namespace veyla
