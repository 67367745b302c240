#pragma once

#include "network/HTTPBody.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace veyla::evidence {

using SpoolKeyBytes = std::array<unsigned char, 32>;

// Evidence at rest: AES-256-GCM in 64 KiB chunks, so a file is encrypted and decrypted as it
// streams. Layout: "VEYLSPL1", chunk size (u32 BE), plain size (u64 BE), 12-byte random nonce;
// then each chunk's cipher text and 16-byte tag. Chunk i uses the nonce with i added to its
// last 8 bytes and authenticates the header, i and whether it is the last chunk, so chunks
// cannot be dropped, reordered, cut off or moved to another file.
namespace SpoolCipher {

constexpr std::size_t headerSize = 32;
constexpr std::size_t tagSize = 16;
constexpr std::uint32_t chunkSize = 64 * 1024;

// Spool size of `plainSize` bytes.
std::uint64_t sealedSize(std::uint64_t plainSize);

// Asked before each piece is written with the bytes about to go; false stands for a full disk
// (ENOSPC). Tests inject it; the real disk answers by itself.
using RoomCheck = std::function<bool(std::size_t bytes)>;

// Writes the sealed copy of a file or of bytes to `target`, whole or not at all (hidden
// temporary, synced, renamed; owner-only rights). Returns the error, empty on success.
std::error_code sealFile(const SpoolKeyBytes& key, const std::filesystem::path& plain, const std::filesystem::path& target,
                         const RoomCheck& room = {});
std::error_code sealData(const SpoolKeyBytes& key, std::string_view plain, const std::filesystem::path& target,
                         const RoomCheck& room = {});

std::optional<std::uint64_t> verify(const SpoolKeyBytes& key, const std::filesystem::path& sealed);

// The plain bytes as they are read, chunk by chunk; a chunk that fails its tag fails the read.
class Reader final : public HTTPBody::Reader {
public:
    static std::unique_ptr<Reader> open(const SpoolKeyBytes& key, const std::filesystem::path& sealed);
    ~Reader() override;
    std::uint64_t size() const override { return plainSize_; }
    bool read(char* out, std::size_t count) override;

private:
    friend std::optional<std::uint64_t> verify(const SpoolKeyBytes& key, const std::filesystem::path& sealed);
    Reader() = default;
    bool nextChunk();

    SpoolKeyBytes key_{};
    std::FILE* file_ = nullptr;
    unsigned char header_[headerSize]{};
    std::uint64_t plainSize_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint64_t index_ = 0;
    std::string chunk_;
    std::size_t at_ = 0;
};

// A file part that streams the plain bytes of a sealed file.
class Source final : public HTTPBody::Source {
public:
    Source(const SpoolKeyBytes& key, std::filesystem::path sealed) : key_(key), sealed_(std::move(sealed)) {}
    std::unique_ptr<HTTPBody::Reader> open() const override { return Reader::open(key_, sealed_); }

private:
    SpoolKeyBytes key_;
    std::filesystem::path sealed_;
};

// Reads the whole file once: its plain size when every chunk is authentic, else nothing.
std::optional<std::uint64_t> verify(const SpoolKeyBytes& key, const std::filesystem::path& sealed);
// The whole plain text (small files: manifests, tests).
std::optional<std::string> unsealFile(const SpoolKeyBytes& key, const std::filesystem::path& sealed);

// One-shot sealing of a small record (random nonce + cipher text + tag), bound to `context`.
std::string sealRecord(const SpoolKeyBytes& key, std::string_view plain, std::string_view context);
std::optional<std::string> openRecord(const SpoolKeyBytes& key, std::string_view sealed, std::string_view context);

} // namespace SpoolCipher
} // namespace veyla::evidence
