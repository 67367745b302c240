#include "DownloadServer.h"

#include "HelperProcess.h"

#include <openssl/evp.h>

#include <random>
#include <stdexcept>

namespace veyla::test {

DownloadServer::DownloadServer()
{
    cert_ = certDir_ / "cert.pem";
    const auto key = certDir_ / "key.pem";
    std::string output;
    const int rc = HelperProcess::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                                       cert_.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                       "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                                      &output);
    // The combined openssl output goes into the message, since a missing or failing openssl would
    // otherwise only show as a nonzero code.
    if (rc != 0)
        throw std::runtime_error("openssl could not make a certificate: " + output);
    DevServerOptions options;
    options.args = {"--tls-cert", cert_.string(), "--tls-key", key.string()};
    server_ = std::make_unique<DevServer>(options);
    // The HTTPS port is not known until the running server reports it in its health answer;
    // admin() throws if that call cannot be made.
    httpsPort_ = server_->admin("GET", "health")["https_port"].get<int>();
}

void DownloadServer::put(const std::string& name, const std::string& bytes)
{
    const auto file = server_->dataDir() / "downloads" / name;
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, bytes);
}

std::string DownloadServer::secureUrl(std::string_view path) const
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + "/" + std::string(path);
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    // A fixed seed gives the same byte sequence on every run, so a test can rebuild expected
    // content; only the low 8 bits of each draw are kept.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two characters, high nibble first: 0xA7 gives "a7", so SHA-256's 32
    // bytes give 64 characters.
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace veyla::test
