/*
 * Tests the spool's authenticated encryption and its key file. Plain bytes are sealed either from
 * a file or from memory, then read back two ways: whole-file verification, which returns the plain
 * size, and a streaming reader that must serve the exact bytes. Damaged, reordered, cut or foreign
 * files must fail both ways. A failing room check must leave the folder empty, small records must
 * only open under the context they were sealed with, and the key file is created once, kept
 * owner-only and never overwritten.
 */
#include "evidence/SpoolCipher.h"
#include "evidence/SpoolKey.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace veyla::evidence {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Builds a deterministic key whose bytes are seed, seed+1, …, wrapping at 256, so testKey(9) and
// testKey(3) give keys that differ from the default seed 7.
SpoolKeyBytes testKey(unsigned char seed = 7)
{
    SpoolKeyBytes key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(seed + i);
    return key;
}

// Non-repeating filler, so a chunk moved to another position cannot decrypt to the same bytes by
// chance: byte 0 is 0, byte 1 is 131, byte 7 is (917 + 1) & 0xFF = 150.
std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

// Reads through the streaming reader in odd-sized pieces, as curl does.
std::optional<std::string> streamed(const SpoolKeyBytes& key, const std::filesystem::path& sealed)
{
    auto reader = SpoolCipher::Reader::open(key, sealed);
    if (!reader)
        return std::nullopt;
    std::string out;
    // The reader reports the plain size up front; the loop asks for exactly that many bytes, so a
    // reader that refuses any piece makes the whole result empty (nullopt) rather than a shorter
    // string.
    std::uint64_t left = reader->size();
    char buffer[7001];
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
        if (!reader->read(buffer, n))
            return std::nullopt;
        out.append(buffer, n);
        left -= n;
    }
    return out;
}

TEST(SpoolCipher, RoundTripsEverySizeAroundTheChunkEdgesAndHidesThePlainText)
{
    TempDir dir;
    const auto key = testKey();
    const std::size_t chunk = SpoolCipher::chunkSize;
    // Sizes sit on both sides of each chunk boundary, plus an empty file and a partial fourth
    // chunk, so every padding and last-chunk path is exercised.
    for (std::size_t size : {std::size_t(0), std::size_t(1), chunk - 1, chunk, chunk + 1, 3 * chunk + 5}) {
        SCOPED_TRACE(size);
        std::string plain = pattern(size);
        const std::string marker = "EVIDENCE-MARKER-1234";
        // The 20-byte marker is only planted when the data exceeds 40 bytes, so it fits in the
        // middle; its absence from the sealed bytes shows the plain text is not stored readable.
        if (size > marker.size() * 2)
            plain.replace(size / 2, marker.size(), marker);
        writeFile(dir / "plain", plain);
        ASSERT_FALSE(SpoolCipher::sealFile(key, dir / "plain", dir / "fromFile"));
        ASSERT_FALSE(SpoolCipher::sealData(key, plain, dir / "fromData"));
        for (const char* name : {"fromFile", "fromData"}) {
            const std::string sealed = readFile(dir / name);
            EXPECT_EQ(sealed.size(), SpoolCipher::sealedSize(size));
            if (size > marker.size() * 2)
                EXPECT_EQ(sealed.find(marker), std::string::npos);
            EXPECT_EQ(streamed(key, dir / name), plain);
            EXPECT_EQ(SpoolCipher::verify(key, dir / name), size);
            struct stat st {};
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

TEST(SpoolCipher, RefusesDamagedCutSwappedOrForeignFiles)
{
    TempDir dir;
    const auto key = testKey();
    const std::size_t chunk = SpoolCipher::chunkSize;
    const std::string plain = pattern(2 * chunk + 100);
    ASSERT_FALSE(SpoolCipher::sealData(key, plain, dir / "good"));
    const std::string good = readFile(dir / "good");
    // Each sealed chunk on disk carries its authentication tag after it, so chunk k starts at
    // headerSize + k * sealedChunk.
    const std::size_t sealedChunk = chunk + SpoolCipher::tagSize;
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    std::string swapped = good;
    // These two replacements exchange the first and second sealed chunks; each still carries a
    // valid tag, so only a chunk-order check can reject the file.
    swapped.replace(SpoolCipher::headerSize, sealedChunk, good.substr(SpoolCipher::headerSize + sealedChunk, sealedChunk));
    swapped.replace(SpoolCipher::headerSize + sealedChunk, sealedChunk, good.substr(SpoolCipher::headerSize, sealedChunk));
    // Keeps the header and the first two sealed chunks, dropping the 100-byte last one.
    std::string shorter = good.substr(0, SpoolCipher::headerSize + 2 * sealedChunk);
    // The plain size in the header claims two whole chunks, matching the cut file's length.
    shorter[12 + 7] = static_cast<char>(0);
    shorter[12 + 6] = static_cast<char>((2 * chunk >> 8) & 0xFF);
    shorter[12 + 5] = static_cast<char>((2 * chunk >> 16) & 0xFF);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nonce in header", flip(25)},
        {"first chunk", flip(SpoolCipher::headerSize + 10)},
        {"last tag", flip(good.size() - 1)},
        {"cut off", good.substr(0, good.size() - 1)},
        {"padded", good + "x"},
        {"chunks swapped", swapped},
        {"last chunk dropped", shorter},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "bad", c.bytes);
        EXPECT_FALSE(SpoolCipher::verify(key, dir / "bad"));
        EXPECT_FALSE(streamed(key, dir / "bad"));
    }
    // The untouched file fails under a key from another seed, showing that verification depends on
    // the key and not only on structure.
    EXPECT_FALSE(SpoolCipher::verify(testKey(9), dir / "good")) << "another installation's key";
}

TEST(SpoolCipher, AFullDiskLeavesNoFileAtAll)
{
    TempDir dir;
    std::size_t room = 100000;
    // Deducts every granted write from a 100000-byte budget; sealing 300000 bytes must run out
    // partway and be refused.
    const SpoolCipher::RoomCheck check = [&](std::size_t bytes) {
        if (bytes > room)
            return false;
        room -= bytes;
        return true;
    };
    const auto error = SpoolCipher::sealData(testKey(), pattern(300000), dir / "sealed", check);
    EXPECT_EQ(error, std::errc::no_space_on_device);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "neither the file nor its temporary stays";
}

TEST(SpoolCipher, RecordsAreBoundToTheirContext)
{
    const auto key = testKey();
    // The third argument binds the sealed record to a context string; opening it with another
    // context or another key must fail.
    const std::string sealed = SpoolCipher::sealRecord(key, "{\"a\":1}", "one");
    EXPECT_EQ(SpoolCipher::openRecord(key, sealed, "one"), "{\"a\":1}");
    EXPECT_FALSE(SpoolCipher::openRecord(key, sealed, "two"));
    EXPECT_FALSE(SpoolCipher::openRecord(testKey(3), sealed, "one"));
}

TEST(SpoolKey, IsMadeOnceReadableByItsOwnerOnlyAndNeverReplaced)
{
    TempDir dir;
    const auto file = dir / "config" / "veyla" / "evidence.key";
    std::string error;
    const auto first = SpoolKey::loadOrCreate(file, error);
    ASSERT_TRUE(first) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    ::chmod(file.c_str(), 0644);
    const auto second = SpoolKey::loadOrCreate(file, error);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "wider rights are narrowed again";

    writeFile(file, "short");
    EXPECT_FALSE(SpoolKey::loadOrCreate(file, error));
    EXPECT_NE(error.find("not a key"), std::string::npos);
    EXPECT_EQ(readFile(file), "short") << "a damaged key is left for a person to look at";
}

} // namespace
} // namespace veyla::evidence
