#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace veyla {

// A file written to a hidden temporary beside `target`, synced and renamed over `target` on
// commit(), so readers see the old file or the new one, never a part. Without commit() the
// temporary is removed. The file is readable by its owner only (evidence and stored values
// are private).
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The first error sticks: later writes do nothing and commit() returns it.
    void write(std::string_view bytes);
    std::error_code commit();
    std::error_code error() const { return error_; }

private:
    void discard();

    std::filesystem::path target_;
    std::string temp_;
    int fd_ = -1;
    std::error_code error_;
};

// The whole file in one go. Returns the error (empty on success).
std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace veyla
