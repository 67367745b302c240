/*
 * Encrypts and decrypts byte buffers and whole files with AES-128-CBC through OpenSSL's EVP
 * interface, using the key that key() derives from the event code. Buffers go through run() in one
 * update-and-final pass. Files go through cryptFile(), which streams one-mebibyte pieces into an
 * AtomicFile that is committed only after the final block. encryptFileOrThrow() writes the ".aes"
 * copy and only then removes the plain file; encryptFile() wraps it and logs instead of throwing,
 * and decryptFile() checks the name and size before streaming back.
 */
#include "storage/Cryptography.h"

#include "model/AppError.h"
#include "storage/AtomicFile.h"
#include "storage/Logger.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fstream>
#include <iterator>
#include <memory>

namespace veyla {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The IV given to every cipher context in this file, one 16-byte AES block long.
constexpr unsigned char zeroIV[16] = {};
constexpr const char* wrongKey = "the event code is wrong or the file is damaged (bad padding)";
constexpr const char* notBlocks = "the file is not AES-128-CBC data (its length is not a whole number of blocks)";

// Sizes the output as input plus 16 because PKCS#7 padding adds at most one block when encrypting:
// 20 plain bytes become 32. After the final call it shrinks to written + last, the bytes actually
// produced.
Cryptography::Bytes run(const Cryptography::Bytes& input, std::string_view eventCode, bool encrypting)
{
    const auto key = Cryptography::key(eventCode);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), zeroIV, encrypting ? 1 : 0) != 1)
        throw AppError::custom("Encryption isn't success!");
    Cryptography::Bytes output(input.size() + 16);
    int written = 0;
    int last = 0;
    // When decrypting, EVP_CipherFinal_ex fails if the last block's padding does not check out,
    // which is how a wrong event code shows up. That failure therefore gets the wrongKey text
    // rather than the generic one.
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1
        || EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
        if (encrypting)
            throw AppError::custom("Encryption isn't success!");
        throw AppError::custom(std::string("Cannot decrypt: ") + wrongKey);
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

// Files go through the cipher in pieces, so an exam-long recording never has to fit in memory.
void cryptFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view eventCode,
               bool encrypting)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw AppError::custom("Cannot read " + from.string() + ": " + std::strerror(errno));
    const auto key = Cryptography::key(eventCode);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), zeroIV, encrypting ? 1 : 0) != 1)
        throw AppError::custom("Encryption isn't success!");
    // Reads 1 << 20 bytes per piece. The output buffer is one block larger because an update call
    // can emit up to the input length plus one block.
    constexpr std::size_t piece = 1 << 20;
    std::vector<char> input(piece);
    std::vector<unsigned char> output(piece + 16);
    // Opened before any cipher work, so an unwritable target stops the job early. The target is
    // finished only by commit() at the end, so a throw before that never commits it.
    AtomicFile out(to);
    if (out.error())
        throw AppError::custom("Cannot write " + to.string() + ": " + out.error().message());
    auto cipherFailed = [&] {
        return encrypting ? AppError::custom("Encryption isn't success!")
                          : AppError::custom(std::string("Cannot decrypt ") + from.string() + ": " + wrongKey);
    };
    int written = 0;
    while (in) {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        // A final short read sets failbit, but gcount() still holds the bytes it read, so the last
        // partial piece is processed before the loop stops.
        const auto got = static_cast<int>(in.gcount());
        if (got == 0)
            break;
        if (EVP_CipherUpdate(context.get(), output.data(), &written, reinterpret_cast<unsigned char*>(input.data()), got) != 1)
            throw cipherFailed();
        out.write({reinterpret_cast<const char*>(output.data()), static_cast<std::size_t>(written)});
    }
    // bad() separates a real read error from the ordinary end-of-file that also ends the loop.
    if (in.bad())
        throw AppError::custom("Cannot read " + from.string());
    // Emits the padded last block when encrypting, or checks and strips the padding when
    // decrypting. The output buffer can be reused because its earlier contents were already
    // written.
    if (EVP_CipherFinal_ex(context.get(), output.data(), &written) != 1)
        throw cipherFailed();
    out.write({reinterpret_cast<const char*>(output.data()), static_cast<std::size_t>(written)});
    if (const auto failure = out.commit())
        throw AppError::custom("Cannot write " + to.string() + ": " + failure.message());
}

} // namespace

// Copies at most 16 bytes of the code; the rest stays zero from Key{}. A 6-byte code fills bytes 0
// to 5, and a 20-byte code loses its last 4 bytes.
Cryptography::Key Cryptography::key(std::string_view eventCode)
{
    Key key{};
    std::memcpy(key.data(), eventCode.data(), std::min(eventCode.size(), key.size()));
    return key;
}

// Gives two lowercase hex digits per key byte, high nibble first, so byte 0x3A becomes "3a" and
// the result is always 32 characters long.
std::string Cryptography::keyHex(std::string_view eventCode)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : key(eventCode)) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

Cryptography::Bytes Cryptography::encrypt(const Bytes& plain, std::string_view eventCode)
{
    return run(plain, eventCode, true);
}

// Rejects lengths that cannot be ciphertext before OpenSSL is involved: empty, or not a multiple
// of 16, such as 33 bytes.
Cryptography::Bytes Cryptography::decrypt(const Bytes& encrypted, std::string_view eventCode)
{
    if (encrypted.empty() || encrypted.size() % 16 != 0)
        throw AppError::custom(std::string("Cannot decrypt: ") + notBlocks);
    return run(encrypted, eventCode, false);
}

// The plain file is removed only after cryptFile() has returned, so the encrypted copy is already
// committed. If removal fails, both files remain and the error is thrown.
std::filesystem::path Cryptography::encryptFileOrThrow(const std::filesystem::path& address, std::string_view eventCode)
{
    auto target = address;
    target += ".aes";
    cryptFile(address, target, eventCode, true);
    std::error_code removeError;
    std::filesystem::remove(address, removeError);
    if (removeError)
        throw AppError::custom("Unable to delete " + address.string() + ": " + removeError.message());
    return target;
}

std::filesystem::path Cryptography::encryptFile(const std::filesystem::path& address, std::string_view eventCode,
                                                Logger& logger)
{
    try {
        return encryptFileOrThrow(address, eventCode);
    } catch (const AppError& e) {
        logger.log(std::string("Error encryption: ") + e.what());
    }
    // The encrypted copy may exist while the plain file could not be removed: the plain
    // file is still what is on the machine, so its address is the answer.
    return address;
}

// Checks the extension and size first so that a wrong file gets a specific message.
// replace_extension() with no argument strips ".aes", so "clip.mp4.aes" becomes "clip.mp4".
std::filesystem::path Cryptography::decryptFile(const std::filesystem::path& encrypted, std::string_view eventCode)
{
    if (encrypted.extension() != ".aes")
        throw AppError::custom("Cannot decrypt " + encrypted.string() + ": the name does not end in \".aes\"");
    std::error_code error;
    const auto size = std::filesystem::file_size(encrypted, error);
    if (error)
        throw AppError::custom("Cannot read " + encrypted.string() + ": " + error.message());
    if (size == 0 || size % 16 != 0)
        throw AppError::custom("Cannot decrypt " + encrypted.string() + ": " + notBlocks);
    auto target = encrypted;
    target.replace_extension();
    cryptFile(encrypted, target, eventCode, false);
    return target;
}

} // namespace veyla
