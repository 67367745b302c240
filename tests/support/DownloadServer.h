#pragma once

#include "DevServer.h"
#include "TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace veyla::test {

// veyla-devserver with its download files, also served over HTTPS with a self-signed
// certificate made for this test (openssl), which `caFile()` names for a client to trust.
class DownloadServer {
public:
    DownloadServer();

    DevServer& server() { return *server_; }
    // Puts a file the server sends under /downloads/<name>.
    void put(const std::string& name, const std::string& bytes);
    // "http://127.0.0.1:<port>/<path>" and the same over HTTPS.
    std::string url(std::string_view path) const { return server_->url(path); }
    std::string secureUrl(std::string_view path) const;
    const std::filesystem::path& caFile() const { return cert_; }

private:
    TempDir certDir_;
    std::filesystem::path cert_;
    std::unique_ptr<DevServer> server_;
    int httpsPort_ = 0;
};

// Bytes that differ from one seed to the next.
std::string randomBytes(std::size_t size, unsigned seed);
// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

} // namespace veyla::test
