#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

class Logger;

// Evidence left on the student's machine after upload is kept only encrypted:
// AES-128-CBC with PKCS#7 padding, IV of sixteen zero bytes, key = the first 16 bytes of the
// event code's UTF-8 (zero-padded when shorter). The server decrypts with the same rule.
class Cryptography {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Key = std::array<std::uint8_t, 16>;

    static Key key(std::string_view eventCode);
    static std::string keyHex(std::string_view eventCode); // for `openssl enc -K`

    // Throw AppError on a cipher failure; decrypt also on a wrong key or bad padding.
    static Bytes encrypt(const Bytes& plain, std::string_view eventCode);
    static Bytes decrypt(const Bytes& encrypted, std::string_view eventCode);

    // Writes address + ".aes" atomically, then deletes the plain file; returns the new
    // address. On any failure the plain file stays, the failure is logged and its own
    // address is returned.
    static std::filesystem::path encryptFile(const std::filesystem::path& address, std::string_view eventCode,
                                             Logger& logger);
    // The same, throwing AppError (the text the log gets after "Error encryption: ").
    static std::filesystem::path encryptFileOrThrow(const std::filesystem::path& address, std::string_view eventCode);
    // The inverse for server teams: writes the file without ".aes" beside it atomically and
    // returns its address; the encrypted file stays. Throws AppError with a clear text.
    static std::filesystem::path decryptFile(const std::filesystem::path& encrypted, std::string_view eventCode);
};

} // namespace veyla
