/*
 * Tests Cryptography, which takes an AES-128 key from an event code and encrypts or decrypts byte
 * buffers in CBC mode with a zero IV. It also replaces a file with an encrypted ".aes" sibling and
 * can decrypt that back. Decrypting throws AppError on damaged input or a wrong code. encryptFile
 * logs a failure and returns the original path instead of throwing, while encryptFileOrThrow
 * throws.
 */
#include "storage/Cryptography.h"

#include "model/AppError.h"
#include "storage/Logger.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

Cryptography::Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string hex(const Cryptography::Bytes& bytes)
{
    // Each byte becomes two lower-case digits, the high nibble first.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

} // namespace

TEST(Cryptography, KeyIsTheFirstSixteenBytesZeroPadded)
{
    const struct {
        std::string code;
        std::string keyHex;
    } cases[] = {
        {"EVT-2026-ABCDEFGH-XYZ", "4556542d323032362d41424344454647"},
        {"ab12", "61623132000000000000000000000000"},
        {"", "00000000000000000000000000000000"},
        {"ÄÖÜäöüßéèê", "c384c396c39cc3a4c3b6c3bcc39fc3a9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cryptography::keyHex(c.code), c.keyHex) << c.code;
}

TEST(Cryptography, MatchesKnownAesCbcWithZeroIV)
{
    // Produced by `openssl enc -aes-128-cbc -K <key> -iv 00..00`.
    EXPECT_EQ(hex(Cryptography::encrypt(bytesOf("Veyla evidence"), "EVT-2026-ABCDEFGH")), "3dd5c76bf5be2e051e97fb6dc167477f");
    EXPECT_EQ(hex(Cryptography::encrypt({}, "ab12")), "f1c879ac51ba5f9761cea5c81135cbbc");
}

TEST(Cryptography, RoundTripsEverySizeAroundTheBlock)
{
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 4096u}) {
        Cryptography::Bytes plain(size);
        for (size_t i = 0; i < size; ++i)
            plain[i] = static_cast<std::uint8_t>(i * 7);
        const auto encrypted = Cryptography::encrypt(plain, "CODE");
        // Padding always adds 1 to 16 bytes: sizes 0 and 15 give 16, 16 and 17 give 32, and 4096
        // gives 4112.
        EXPECT_EQ(encrypted.size(), (size / 16 + 1) * 16) << size;
        EXPECT_EQ(Cryptography::decrypt(encrypted, "CODE"), plain) << size;
    }
}

TEST(Cryptography, WrongKeyOrDamagedDataIsAClearError)
{
    const auto encrypted = Cryptography::encrypt(bytesOf("some evidence bytes"), "RIGHT");
    auto truncated = encrypted;
    truncated.pop_back();
    // A length that is not a multiple of 16, or an empty input, is refused.
    EXPECT_THROW(Cryptography::decrypt(truncated, "RIGHT"), AppError);
    EXPECT_THROW(Cryptography::decrypt({}, "RIGHT"), AppError);
    try {
        Cryptography::decrypt(encrypted, "WRONG");
        FAIL() << "a wrong key decrypted";
    } catch (const AppError& e) {
        // A wrong code is reported with a message that names the event code, rather than returning
        // garbage.
        EXPECT_NE(std::string(e.what()).find("event code is wrong"), std::string::npos);
    }
}

class CryptographyFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ManualClock clock;
    // The logger writes under dir/logs and uses the manual clock for its timestamps.
    Logger logger{dir / "logs", clock};
    // An empty path reads as no log text, so "" here means nothing was logged.
    std::string log() { return logger.path().empty() ? "" : test::readFile(logger.path()); }
};

TEST_F(CryptographyFileTest, EncryptedCopyReplacesThePlainFile)
{
    const std::string content(100000, 'v');
    test::writeFile(dir / "b.mov", content);
    const auto result = Cryptography::encryptFile(dir / "b.mov", "EVT-1", logger);
    // The encrypted copy is named after the plain file with ".aes" added, and the plain file is
    // removed.
    EXPECT_EQ(result, dir / "b.mov.aes");
    EXPECT_FALSE(fs::exists(dir / "b.mov"));
    const auto stored = test::readFile(result);
    EXPECT_EQ(Cryptography::decrypt(bytesOf(stored), "EVT-1"), bytesOf(content));
    EXPECT_EQ(log(), "");

    EXPECT_EQ(Cryptography::decryptFile(result, "EVT-1"), dir / "b.mov");
    EXPECT_EQ(test::readFile(dir / "b.mov"), content);
    // decryptFile restores the plain file but keeps the encrypted one.
    EXPECT_TRUE(fs::exists(result));
}

TEST_F(CryptographyFileTest, FailureKeepsThePlainFileAndLogs)
{
    // A folder where the encrypted copy should go: the write fails.
    test::writeFile(dir / "b.mov", "movie");
    fs::create_directories(dir / "b.mov.aes" / "child");
    // On a failed write encryptFile returns the input path, so the caller keeps using the
    // unencrypted file.
    EXPECT_EQ(Cryptography::encryptFile(dir / "b.mov", "EVT-1", logger), dir / "b.mov");
    EXPECT_EQ(test::readFile(dir / "b.mov"), "movie");

    EXPECT_EQ(Cryptography::encryptFile(dir / "missing.jpg", "EVT-1", logger), dir / "missing.jpg");
    const auto text = log();
    // Each of the two failures writes exactly one log line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("/> Error encryption: Cannot write"), std::string::npos);
    EXPECT_NE(text.find("/> Error encryption: Cannot read"), std::string::npos);
    // Only the folder in the way and the plain file: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST_F(CryptographyFileTest, DecryptFileRefusesOtherNamesAndWrongCodes)
{
    test::writeFile(dir / "plain.txt", "x");
    // A name without the ".aes" ending is refused outright.
    EXPECT_THROW(Cryptography::decryptFile(dir / "plain.txt", "C"), AppError);
    test::writeFile(dir / "a.txt", "evidence");
    const auto encrypted = Cryptography::encryptFileOrThrow(dir / "a.txt", "RIGHT");
    EXPECT_THROW(Cryptography::decryptFile(encrypted, "WRONG"), AppError);
    // encryptFileOrThrow removed a.txt, and the failed decryption does not bring it back.
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
}
