#include "storage/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace veyla {

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target))
{
    const auto folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    temp_ = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0)
        error_ = {errno, std::generic_category()};
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
        fd_ = -1;
    }
}

void AtomicFile::write(std::string_view bytes)
{
    while (!error_ && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EINTR)
                error_ = {errno, std::generic_category()};
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::error_code AtomicFile::commit()
{
    if (error_) {
        discard();
        return error_;
    }
    if (::fsync(fd_) != 0) {
        error_ = {errno, std::generic_category()};
        discard();
        return error_;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = {errno, std::generic_category()};
        ::unlink(temp_.c_str());
    }
    return error_;
}

std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    AtomicFile file(target);
    file.write(bytes);
    return file.commit();
}

} // namespace veyla
