/*
 * Writes a zip archive in memory with every entry stored uncompressed. Each entry's local header
 * and bytes are appended to the output, while its central directory record, which points back at
 * that header's offset, is collected in a second buffer. After the last entry the central
 * directory and the end record are appended. All sizes and offsets are 32-bit fields.
 */
#include "Zip.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace veyla::devserver {

namespace {

// The standard reflected CRC-32 that zip requires, driven by a 256-entry table that is built on
// the first call; for example the text "123456789" gives 0xCBF43926.
std::uint32_t crc32(const std::string& data)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Zip fields are little-endian: put16(out, 0x1234) appends 0x34 and then 0x12, and put32 writes
// the low half first.
void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    std::string central;
    for (const auto& [name, data] : entries) {
        if (data.size() >= 0xFFFFFFFFull || out.size() >= 0xFFFFFFFFull)
            throw std::runtime_error("archive too large");
        const std::uint32_t crc = crc32(data);
        // The offset is taken before the local header is written, so the central record points at
        // the header itself.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        put32(out, 0x04034b50);
        put16(out, 10);    // version needed
        put16(out, 0x800); // names are UTF-8
        put16(out, 0);     // stored
        put16(out, 0);     // time
        put16(out, 0x21);  // date 1980-01-01
        put32(out, crc);
        // With no compression the compressed and uncompressed sizes are the same number.
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 0x031E); // made by Unix, 3.0
        put16(central, 10);
        put16(central, 0x800);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        // The high 16 bits carry the Unix mode of a regular file readable by all and writable by
        // the owner, which unzip applies because the record says it was made on Unix.
        put32(central, 0100644u << 16);
        put32(central, offset);
        central += name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    // The end record: both disk numbers 0, the entry count given twice, the central directory's
    // size and offset, and an empty archive comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace veyla::devserver
