#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace veyla::devserver {

// Files for the client's download manager: GET /downloads/<name> (or /downloads/<any>?file=<name>,
// as a site's download script would) sends "<data>/downloads/<name>" with an ETag and a
// Last-Modified date, honours "Range: bytes=N-" (206, or 416 past the end) unless an If-Range
// names another version, and is throttled: `rate` bytes per second (default 262144, 0 for
// none). `length=none` sends the file chunked, without announcing its size.
bool isDownloadRoute(const std::string& route);
void serveDownload(const std::filesystem::path& dataDir, const std::string& route,
                   const std::map<std::string, std::string>& query, const httplib::Request& req, httplib::Response& res);

// The same files over HTTPS with a certificate of the caller's (self-signed in tests), on a
// port of its own.
class TlsDownloads {
public:
    TlsDownloads(std::filesystem::path dataDir, const std::filesystem::path& cert, const std::filesystem::path& key);
    ~TlsDownloads();
    // Binds a free port on `host` and serves on a thread of its own; returns the port.
    int start(const std::string& host);

private:
    std::filesystem::path dataDir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
};

} // namespace veyla::devserver
