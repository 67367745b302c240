#pragma once

#include "platform/Clock.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

// The client's fixed folders and constants. Folder accessors make what is missing (with
// every parent) on each call, so a folder deleted while the client runs comes back.
// Event names are outside text: they are made into one safe path component first.
class GlobalConstants {
public:
    // Where the folders live. systemRoots() reads the environment; tests pass TempDir roots.
    struct Roots {
        std::filesystem::path temporaryExam;             // private: see privateTemporaryRoot
        std::filesystem::path home;                      // $HOME
        std::optional<std::filesystem::path> documents;  // XDG DOCUMENTS dir, else ~/Documents; absent without a home
    };
    // The exam's working files (pictures, a split's frames, clips before they are sealed) are
    // readable by this user only: "<tmp>/Veyla Exam-<uid>", made 0700 (on disk: the runtime
    // folder is memory and small); a folder there that is not ours (someone else's, or a link)
    // is never used: a fresh private one is made instead.
    static std::filesystem::path privateTemporaryRoot(const std::filesystem::path& tmp, unsigned uid);
    // Environment: VEYLA_TMP_EXAM_DIR overrides the temporary exam folder in a development build;
    // HOME and XDG_CONFIG_HOME/user-dirs.dirs give home and Documents.
    static Roots systemRoots();
    // The DOCUMENTS entry of a user-dirs.dirs text ("$HOME/..." or absolute), if any.
    static std::optional<std::filesystem::path> documentsFromUserDirs(std::string_view userDirsText,
                                                                       const std::filesystem::path& home);

    explicit GlobalConstants(Roots roots = systemRoots());

    // Working folders inside the event folder.
    enum class Working { mobile, recordings, monitor, temp };
    static std::string rawValue(Working folder); // "mobile", "recordings", "monitor", "temp"

    std::filesystem::path temporaryExamFolder() const;
    std::filesystem::path eventFolder(std::string_view eventName) const;
    std::filesystem::path workingFolder(std::string_view eventName, Working folder) const;
    std::filesystem::path answerRecordingsFolder(std::string_view eventName) const; // "recordingsAnswers"
    std::filesystem::path homeExamFolder() const;                                   // home + "Veyla Exam"
    std::filesystem::path homeEventFolder(std::string_view eventName) const;
    // Documents + "Veyla-Logs"; not made here (the Logger makes it). Absent without Documents.
    std::optional<std::filesystem::path> logFolder() const;
    const Roots& roots() const { return roots_; }

    // Constants.
    static std::string clientVersion();      // the build's version text
    static constexpr int releaseNumber = 2;
    static constexpr const char* buildWord = "INTEL";
    struct Font {
        static constexpr const char* regular = "Helvetica";
        static constexpr const char* bold = "Helvetica Bold";
    };
    static const std::vector<std::string>& officeBundleIdentifiers(); // lower case
    static const std::vector<std::string>& systemProgramNames();      // lower case
    static const std::vector<std::string>& pageResourceExtensions();  // the one list, model/PageResources.h
    static const std::vector<std::string>& viewableExtensions();
    static bool isViewableExtension(std::string_view extension);    // compared lower-cased
    static const std::string& makerHomePage();
    // Resources of the client: the build's resources folder (VEYLA_RESOURCES in a development build).
    static std::filesystem::path resourcesFolder();
    // The resource "black.png", drawn behind placeholder and title images.
    static std::filesystem::path backgroundPicture();

    // When the client last opened one of the student's documents; process-wide, thread-safe.
    std::optional<platform::Clock::WallTime> documentOpenedAt() const;
    void setDocumentOpenedAt(std::optional<platform::Clock::WallTime> when);

private:
    // The temporary exam folder, made (again) with owner-only rights.
    std::filesystem::path root() const;
    Roots roots_;
    mutable std::mutex mutex_; // guards documentOpenedAt_
    std::optional<platform::Clock::WallTime> documentOpenedAt_;
};

} // namespace veyla
