#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace veyla {

// The TLS settings of the broker connection, built in memory: the client identity from a
// PKCS#12 file, the trust roots from a PEM file, full verification of the broker's
// certificate chain and of its name (or address) against `host`.
class TlsContext {
public:
    // Throws AppError naming the file that cannot be read or opened.
    static std::shared_ptr<ssl_ctx_st> build(const std::string& identityPath, const std::string& trustPath,
                                             const std::string& passphrase, const std::string& host);
};

} // namespace veyla
