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

constexpr unsigned char zeroIV[16] = {};
constexpr const char* wrongKey = "the event code is wrong or the file is damaged (bad padding)";
constexpr const char* notBlocks = "the file is not AES-128-CBC data (its length is not a whole number of blocks)";

std::optional<Cryptography::Bytes> readAll(const std::filesystem::path& file, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "Cannot read " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    Cryptography::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "Cannot read " + file.string();
        return std::nullopt;
    }
    return bytes;
}

Cryptography::Bytes run(const Cryptography::Bytes& input, std::string_view eventCode, bool encrypting)
{
    const auto key = Cryptography::key(eventCode);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), zeroIV, encrypting ? 1 : 0) != 1)
        throw AppError::custom("Encryption isn't success!");
    Cryptography::Bytes output(input.size() + 16);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1
        || EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
        if (encrypting)
            throw AppError::custom("Encryption isn't success!");
        throw AppError::custom(std::string("Cannot decrypt: ") + wrongKey);
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

std::string_view asText(const Cryptography::Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

Cryptography::Key Cryptography::key(std::string_view eventCode)
{
    Key key{};
    std::memcpy(key.data(), eventCode.data(), std::min(eventCode.size(), key.size()));
    return key;
}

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

Cryptography::Bytes Cryptography::decrypt(const Bytes& encrypted, std::string_view eventCode)
{
    if (encrypted.empty() || encrypted.size() % 16 != 0)
        throw AppError::custom(std::string("Cannot decrypt: ") + notBlocks);
    return run(encrypted, eventCode, false);
}

std::filesystem::path Cryptography::encryptFileOrThrow(const std::filesystem::path& address, std::string_view eventCode)
{
    std::string error;
    const auto plain = readAll(address, error);
    if (!plain)
        throw AppError::custom(error);
    const Bytes encrypted = encrypt(*plain, eventCode);
    auto target = address;
    target += ".aes";
    if (const auto failure = writeFileAtomically(target, asText(encrypted)))
        throw AppError::custom("Cannot write " + target.string() + ": " + failure.message());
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

std::filesystem::path Cryptography::decryptFile(const std::filesystem::path& encrypted, std::string_view eventCode)
{
    if (encrypted.extension() != ".aes")
        throw AppError::custom("Cannot decrypt " + encrypted.string() + ": the name does not end in \".aes\"");
    std::string error;
    const auto bytes = readAll(encrypted, error);
    if (!bytes)
        throw AppError::custom(error);
    if (bytes->empty() || bytes->size() % 16 != 0)
        throw AppError::custom("Cannot decrypt " + encrypted.string() + ": " + notBlocks);
    Bytes plain;
    try {
        plain = decrypt(*bytes, eventCode);
    } catch (const AppError&) {
        throw AppError::custom("Cannot decrypt " + encrypted.string() + ": " + wrongKey);
    }
    auto target = encrypted;
    target.replace_extension();
    if (const auto failure = writeFileAtomically(target, asText(plain)))
        throw AppError::custom("Cannot write " + target.string() + ": " + failure.message());
    return target;
}

} // namespace veyla
