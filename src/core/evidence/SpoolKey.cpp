/*
 * Returns the installation's 32-byte key, reading the key file or, when none exists, making one
 * and reading it back. At most two passes run. The first pass opens the file, or on ENOENT writes
 * random bytes to a temporary file and links it in. The second pass reads whatever is now linked,
 * whether this process or another made it.
 */
#include "evidence/SpoolKey.h"

#include "platform/UserFolders.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veyla::evidence {

namespace {

// Reads errno, so it has to be called before anything else can change it.
std::string failure(const std::string& what, const std::filesystem::path& file)
{
    return what + " " + file.string() + ": " + std::strerror(errno);
}

// Retries reads cut short by a signal. An early end (read returning 0) counts as failure, so a
// short key is never taken.
bool readAll(int fd, unsigned char* out, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::read(fd, out, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::filesystem::path SpoolKey::defaultFile()
{
    return platform::configFolder() / "veyla" / "evidence.key";
}

std::optional<SpoolKeyBytes> SpoolKey::loadOrCreate(const std::filesystem::path& file, std::string& error)
{
    std::error_code ec;
    // The result goes unchecked; a missing folder shows up as the opens below failing.
    std::filesystem::create_directories(file.parent_path(), ec);
    SpoolKeyBytes key{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st {};
            // Only a regular file of exactly 32 bytes is accepted. O_NOFOLLOW refuses a key file
            // that is a symbolic link. A good key with group or other rights is narrowed to 0600.
            const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size()) &&
                            readAll(fd, key.data(), key.size());
            if (ok && (st.st_mode & 077) != 0)
                ::fchmod(fd, 0600);
            ::close(fd);
            if (!ok) {
                error = "The evidence key " + file.string() + " is not a key of 32 bytes";
                return std::nullopt;
            }
            return key;
        }
        if (errno != ENOENT) {
            error = failure("Cannot read the evidence key", file);
            return std::nullopt;
        }
        // Made under a temporary name and linked in, so a second client never reads half a key.
        const auto temp = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()));
        // The temporary name carries the process id, so two clients starting together write
        // different files.
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0) {
            error = failure("Cannot make the evidence key", file);
            return std::nullopt;
        }
        bool ok = RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 &&
                  ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
        // link() fails when another start made the key meanwhile: then that key is read.
        if (ok && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST)
            ok = false;
        ::unlink(temp.c_str());
        if (!ok) {
            error = failure("Cannot make the evidence key", file);
            return std::nullopt;
        }
        // Syncs the folder so the new link itself survives a crash.
        if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    // Reached only when the second pass again finds no file.
    error = "Cannot make the evidence key " + file.string();
    return std::nullopt;
}

} // namespace veyla::evidence
