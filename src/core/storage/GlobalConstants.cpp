/*
 * Resolves where the exam client keeps its files and serves fixed lists used elsewhere.
 * systemRoots() gathers the temporary root (a build override, or a per-user private folder under
 * /tmp chosen once per run), the home folder, and the documents folder read from user-dirs.dirs. A
 * GlobalConstants built from those roots hands out folders beneath them and creates most of them
 * on each request. The time a document was opened is the only mutable state and is guarded by
 * mutex_.
 */
#include "storage/GlobalConstants.h"

#include "model/JsonReaders.h"
#include "model/PageResources.h"
#include "platform/BuildConfig.h"
#include "platform/UserFolders.h"
#include "storage/SafePathComponent.h"
#include "storage/Utility.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace veyla {

namespace {

// Creates the folder and passes the path through, so each getter can return a created path in one
// expression.
std::filesystem::path ensured(const std::filesystem::path& folder)
{
    Utility::makeFolder(folder);
    return folder;
}

// Made if missing; true when it is a real folder of this user, readable by nobody else.
bool ownPrivateFolder(const std::filesystem::path& folder)
{
    ::mkdir(folder.c_str(), 0700);
    // mkdir's result is not checked because the folder may already exist. lstat does not follow a
    // symbolic link, so a link under this name fails the directory test.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Group and other bits are cleared when present, so mode 0755 passes only if chmod to 0700
    // succeeds.
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// The shell-quoted value of a user-dirs.dirs line: "..." with backslash escapes.
std::optional<std::string> unquoted(std::string_view value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

} // namespace

std::optional<std::filesystem::path> GlobalConstants::documentsFromUserDirs(std::string_view userDirsText,
                                                                            const std::filesystem::path& home)
{
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(userDirsText)};
    std::string line;
    // Every line is scanned, so the last usable XDG_DOCUMENTS_DIR entry wins.
    while (std::getline(lines, line)) {
        const std::string text = json::trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos || json::trim(text.substr(0, equals)) != "XDG_DOCUMENTS_DIR")
            continue;
        // Values that are not double-quoted are skipped.
        const auto value = unquoted(json::trim(text.substr(equals + 1)));
        if (!value)
            continue;
        // Only "$HOME/..." and absolute paths count, as xdg-user-dirs itself reads them.
        if (*value == "$HOME")
            found = home;
        else if (value->rfind("$HOME/", 0) == 0)
            found = home / value->substr(6);
        else if (!value->empty() && value->front() == '/')
            found = std::filesystem::path(*value);
    }
    return found;
}

GlobalConstants::Roots GlobalConstants::systemRoots()
{
    Roots roots;
    // A build-time override wins over the per-user folder under /tmp.
    if (auto chosen = platform::BuildConfig::temporaryExamOverride()) {
        roots.temporaryExam = *chosen;
    } else {
        // Chosen once: every GlobalConstants of this run must agree on it.
        static const std::filesystem::path root = privateTemporaryRoot("/tmp", ::getuid());
        roots.temporaryExam = root;
    }
    roots.home = platform::homeFolder();
    // Without a home folder, documents stays empty and logFolder() later returns nothing.
    if (roots.home.empty())
        return roots;
    std::ifstream in(platform::configFolder() / "user-dirs.dirs");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        roots.documents = documentsFromUserDirs(text.str(), roots.home);
    }
    // Falls back to home/Documents when the file is missing or has no usable entry.
    if (!roots.documents)
        roots.documents = roots.home / "Documents";
    return roots;
}

// The uid in the name keeps users apart. If that name is not a private folder of this user,
// mkdtemp makes a uniquely suffixed one; if that also fails, the fixed name is returned.
std::filesystem::path GlobalConstants::privateTemporaryRoot(const std::filesystem::path& tmp, unsigned uid)
{
    const std::filesystem::path own = tmp / ("Veyla Exam-" + std::to_string(uid));
    if (ownPrivateFolder(own))
        return own;
    // Someone else's folder or a link under our name: a fresh one of our own for this run.
    std::string pattern = (tmp / ("Veyla Exam-" + std::to_string(uid) + "-XXXXXX")).string();
    // mkdtemp rewrites the six X characters in place, so pattern then holds the created folder's
    // path.
    if (::mkdtemp(pattern.data()))
        return pattern;
    return own;
}

GlobalConstants::GlobalConstants(Roots roots) : roots_(std::move(roots)) {}

std::filesystem::path GlobalConstants::root() const
{
    // Housekeeping removes the folder at start; made again, it is private again.
    ensured(roots_.temporaryExam);
    std::error_code ignored;
    // Replaces the permissions with owner-only on every call; an error is ignored and the path is
    // still returned.
    std::filesystem::permissions(roots_.temporaryExam, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
    return roots_.temporaryExam;
}

// These strings become folder names under an event's folder in workingFolder().
std::string GlobalConstants::rawValue(Working folder)
{
    switch (folder) {
    case Working::mobile:
        return "mobile";
    case Working::recordings:
        return "recordings";
    case Working::monitor:
        return "monitor";
    case Working::temp:
        return "temp";
    }
    return {};
}

std::filesystem::path GlobalConstants::temporaryExamFolder() const
{
    return root();
}

// The event name passes through safePathComponent() before joining, and the result is one level
// below root().
std::filesystem::path GlobalConstants::eventFolder(std::string_view eventName) const
{
    return ensured(root() / safePathComponent(eventName));
}

std::filesystem::path GlobalConstants::workingFolder(std::string_view eventName, Working folder) const
{
    return ensured(root() / safePathComponent(eventName) / rawValue(folder));
}

std::filesystem::path GlobalConstants::answerRecordingsFolder(std::string_view eventName) const
{
    return ensured(root() / safePathComponent(eventName) / "recordingsAnswers");
}

std::filesystem::path GlobalConstants::homeExamFolder() const
{
    return ensured(roots_.home / "Veyla Exam");
}

std::filesystem::path GlobalConstants::homeEventFolder(std::string_view eventName) const
{
    return ensured(roots_.home / "Veyla Exam" / safePathComponent(eventName));
}

// Unlike the other folder getters, this one does not create the folder.
std::optional<std::filesystem::path> GlobalConstants::logFolder() const
{
    if (!roots_.documents)
        return std::nullopt;
    return *roots_.documents / "Veyla-Logs";
}

std::string GlobalConstants::clientVersion()
{
    return VEYLA_VERSION;
}

const std::vector<std::string>& GlobalConstants::officeBundleIdentifiers()
{
    // The macOS identifiers, and the desktop-file ids the same programs have on Linux.
    static const std::vector<std::string> list{
        "org.libreoffice.script", "com.microsoft.word", "com.microsoft.excel",
        "libreoffice-writer", "libreoffice-calc", "libreoffice-startcenter", "libreoffice",
    };
    return list;
}

const std::vector<std::string>& GlobalConstants::systemProgramNames()
{
    static const std::vector<std::string> list{"usernotificationcenter"};
    return list;
}

const std::vector<std::string>& GlobalConstants::pageResourceExtensions()
{
    return veyla::pageResourceExtensions();
}

const std::vector<std::string>& GlobalConstants::viewableExtensions()
{
    static const std::vector<std::string> list{"pdf", "mp4", "mp3", "aac", "gif", "jpg", "jpeg",
                                               "json", "text", "css", "php", "bmp", "png", "htm",
                                               "html", "asp", "jsp", "asax", "scss", "khtml", "php4"};
    return list;
}

// Compares the lowercased extension without a dot against the list: "PDF" matches, ".pdf" does
// not.
bool GlobalConstants::isViewableExtension(std::string_view extension)
{
    const auto lower = json::lowercased(extension);
    const auto& list = viewableExtensions();
    return std::find(list.begin(), list.end(), lower) != list.end();
}

const std::string& GlobalConstants::makerHomePage()
{
    static const std::string address = "https://veyla.example/";
    return address;
}

std::filesystem::path GlobalConstants::resourcesFolder()
{
    return platform::BuildConfig::resourcesFolder();
}

std::filesystem::path GlobalConstants::backgroundPicture()
{
    return resourcesFolder() / "black.png";
}

// The lock pairs with the setter below so that readers on other threads see a whole value.
std::optional<platform::Clock::WallTime> GlobalConstants::documentOpenedAt() const
{
    std::lock_guard lock(mutex_);
    return documentOpenedAt_;
}

void GlobalConstants::setDocumentOpenedAt(std::optional<platform::Clock::WallTime> when)
{
    std::lock_guard lock(mutex_);
    documentOpenedAt_ = when;
}

} // namespace veyla
