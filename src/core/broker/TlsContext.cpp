/*
 * Builds the client TLS context for the broker from a PKCS#12 client identity file and a PEM file
 * of trust roots. build reads both files and parses the identity, retrying once with OpenSSL's
 * legacy provider loaded. It installs the certificate, the key and any chain certificates, adds
 * each readable root to the context's store, and ties verification to the broker's host name or IP
 * address. Failures throw AppError naming only the file's base name and OpenSSL's last queued
 * error. The returned shared_ptr frees the context with SSL_CTX_free.
 */
#include "broker/TlsContext.h"

#include "model/AppError.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace veyla {

namespace {

std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

std::string openSslReason()
{
    std::string reason;
    // Drains the whole error queue, so it is empty afterwards and only the last entry is kept.
    while (unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        reason = buffer; // the last one is the most specific
    }
    return reason.empty() ? "unknown reason" : reason;
}

std::string readAll(const std::string& path, const std::string& what)
{
    std::ifstream in(path, std::ios::binary);
    // Messages carry only the file's base name, never the full path.
    if (!in)
        throw AppError::custom("Unable to read the " + what + " " + fileName(path));
    // The file is read whole as raw bytes, since the identity is binary DER.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns what PKCS12_parse returns; the destructor frees whatever is set, and OpenSSL's free
// functions accept null.
struct Identity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    ~Identity()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
    }
};

bool parseIdentity(const std::string& der, const std::string& passphrase, Identity& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_PKCS12 decodes the DER bytes; null means they are not a PKCS#12 structure.
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    if (!p12)
        return false;
    // Success needs both a key and a certificate; the chain may stay null.
    bool ok = PKCS12_parse(p12, passphrase.c_str(), &out.key, &out.cert, &out.chain) == 1 && out.key && out.cert;
    PKCS12_free(p12);
    return ok;
}

} // namespace

std::shared_ptr<ssl_ctx_st> TlsContext::build(const std::string& identityPath, const std::string& trustPath,
                                              const std::string& passphrase, const std::string& host)
{
    const std::string identityDer = readAll(identityPath, "client certificate");
    const std::string trustPem = readAll(trustPath, "trust root");
    // Clearing the error queue first keeps older errors out of the reasons reported below.
    ERR_clear_error();

    Identity identity;
    if (!parseIdentity(identityDer, passphrase, identity)) {
        // Identities exported by older tools use ciphers that OpenSSL 3 keeps in its legacy provider.
        std::string first = openSslReason();
        // Being static, the load is attempted once per process; if it fails, later calls do not
        // try again.
        static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1); // kept for the process
        const bool legacyLoaded = legacy != nullptr;
        Identity retry;
        // The retry fills a fresh Identity so it cannot mix with whatever the first attempt left
        // behind.
        if (!legacyLoaded || !parseIdentity(identityDer, passphrase, retry)) {
            ERR_clear_error();
            throw AppError::custom("The client certificate " + fileName(identityPath) + " cannot be opened: " + first);
        }
        // Swapping hands ownership over; retry's destructor then frees the first attempt's
        // leftovers.
        std::swap(identity.key, retry.key);
        std::swap(identity.cert, retry.cert);
        std::swap(identity.chain, retry.chain);
    }

    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx)
        throw AppError::custom("Unable to set up TLS: " + openSslReason());
    // TLS 1.0 and later are accepted.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);

    // SSL_CTX_check_private_key rejects a key that does not match the certificate.
    if (SSL_CTX_use_certificate(ctx.get(), identity.cert) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), identity.key) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        throw AppError::custom("The client certificate " + fileName(identityPath) + " cannot be used: " + openSslReason());
    for (int i = 0; identity.chain && i < sk_X509_num(identity.chain); ++i) {
        // Each chain certificate is duplicated because the context takes ownership of what it is
        // given, while Identity frees the originals; a copy that fails to be added is freed here.
        X509* extra = X509_dup(sk_X509_value(identity.chain, i));
        if (!extra || SSL_CTX_add_extra_chain_cert(ctx.get(), extra) != 1) {
            X509_free(extra);
            throw AppError::custom("The client certificate " + fileName(identityPath) + " cannot be used: " + openSslReason());
        }
    }

    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    // The memory BIO yields the PEM certificates one after another until the text ends.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(trustPem.data(), static_cast<int>(trustPem.size())), BIO_free);
    int roots = 0;
    while (X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // Only roots the store accepts are counted; each read copy is freed because the store
        // holds its own reference.
        if (X509_STORE_add_cert(store, root) == 1)
            ++roots;
        X509_free(root);
    }
    ERR_clear_error(); // the end of the PEM text reads as an error
    // A trust file that yields no usable certificate is an error rather than an empty store.
    if (roots == 0)
        throw AppError::custom("The trust root " + fileName(trustPath) + " holds no certificate");

    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
    unsigned char address[16];
    // The 16-byte buffer fits either address family. An IPv4 or IPv6 literal such as "::1" is
    // matched against the certificate's IP addresses; any other text is matched as a host name.
    const bool isAddress = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1)
        throw AppError::custom("Unable to set up TLS for the broker host " + host);
    return ctx;
}

} // namespace veyla
