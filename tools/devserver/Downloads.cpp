/*
 * Serves files from the downloads folder under a data directory, both for plain handlers and for
 * an HTTPS server of its own. serveDownload takes a name from the `file` query member or the
 * route, reads the whole file into a shared buffer, sets ETag, Last-Modified and Accept-Ranges,
 * and chooses between 404, 416, 206, 200 and a chunked 200. The body goes out through content
 * providers that write at most 16 KiB per call and sleep in proportion to each piece. TlsDownloads
 * wraps an SSL server whose catch-all GET handler hands download routes to serveDownload; start
 * runs it on a thread that the destructor stops and joins.
 */
#include "Downloads.h"

#include <httplib.h>

#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace veyla::devserver {

namespace {

constexpr std::size_t defaultRate = 256 * 1024;
// Caps the bytes written per provider call, so each sleep stays short: at the default rate a full
// chunk waits 16384 / 262144 = 0.0625 s.
constexpr std::size_t chunkBytes = 16 * 1024;

std::string contentTypeOf(const std::filesystem::path& file)
{
    const std::string ext = file.extension().string();
    if (ext == ".pdf")
        return "application/pdf";
    if (ext == ".txt")
        return "text/plain";
    if (ext == ".zip")
        return "application/zip";
    if (ext == ".png")
        return "image/png";
    return "application/octet-stream";
}

// Folds every byte into a 64-bit value (xor, then multiply, wrapping modulo 2^64) and prints it as
// 16 zero-padded hex digits inside double quotes, the quoted form an ETag carries; equal bytes
// always give an equal tag.
std::string entityTag(const std::string& bytes)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "\"%016" PRIx64 "\"", h);
    return buffer;
}

std::string httpDate(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buffer;
}

// Only plain names below the downloads folder: no "..", no absolute paths.
std::optional<std::filesystem::path> fileFor(const std::filesystem::path& dataDir, const std::string& name)
{
    // Empty names, absolute names and any "." or ".." component are refused: "a/../b" gives
    // nullopt, while "notes/w1.pdf" maps to <dataDir>/downloads/notes/w1.pdf.
    const std::filesystem::path relative(name);
    if (name.empty() || relative.is_absolute())
        return std::nullopt;
    for (const auto& part : relative)
        if (part == ".." || part == ".")
            return std::nullopt;
    return dataDir / "downloads" / relative;
}

void answerText(httplib::Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain");
}

} // namespace

// Expects leading slashes already stripped; rfind at position 0 tests only the prefix.
bool isDownloadRoute(const std::string& route) { return route.rfind("downloads/", 0) == 0; }

void serveDownload(const std::filesystem::path& dataDir, const std::string& route,
                   const std::map<std::string, std::string>& query, const httplib::Request& creq, httplib::Response& res)
{
    // httplib slices an answer by the request's ranges on its own; the ranges are cleared
    // wherever this endpoint decides to send the whole file.
    auto& req = const_cast<httplib::Request&>(creq);
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = query.find(key);
        return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The route comes as sent ("lecture%20notes.pdf"); the query is already decoded.
    const auto file = fileFor(dataDir, value("file").value_or(httplib::detail::decode_url(route.substr(std::string("downloads/").size()), false)));
    std::ifstream in(file ? *file : std::filesystem::path(), std::ios::binary);
    if (!file || !in) {
        req.ranges.clear();
        answerText(res, 404, "no such file");
        return;
    }
    // The file is held in memory and shared with the provider lambdas, which run after this
    // function returns, while the response is written.
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto bytes = std::make_shared<const std::string>(buffer.str());
    struct stat st {};
    ::stat(file->c_str(), &st);
    const std::string etag = entityTag(*bytes);
    const std::string modified = httpDate(st.st_mtime);
    std::size_t rate = defaultRate;
    if (auto r = value("rate"))
        rate = static_cast<std::size_t>(std::strtoull(r->c_str(), nullptr, 10));

    res.set_header("ETag", etag);
    res.set_header("Last-Modified", modified);
    res.set_header("Accept-Ranges", "bytes");

    // Only a single range with a start offset counts; several ranges or a suffix range (negative
    // first) send the whole file.
    bool ranged = req.ranges.size() == 1 && req.ranges[0].first >= 0;
    // If-Range must equal the ETag or the Last-Modified text byte for byte; otherwise the range is
    // dropped and the full file goes out with 200.
    if (ranged && req.has_header("If-Range")) {
        const std::string ifRange = req.get_header_value("If-Range");
        ranged = ifRange == etag || ifRange == modified;
    }
    if (ranged && static_cast<std::size_t>(req.ranges[0].first) >= bytes->size()) {
        req.ranges.clear();
        res.set_header("Content-Range", "bytes */" + std::to_string(bytes->size()));
        answerText(res, 416, "range not satisfiable");
        return;
    }
    if (!ranged)
        req.ranges.clear();

    // n is the smallest of the requested length, one chunk and what remains after offset; with
    // rate 0 there is no sleep, and returning the sink's result lets a failed write end the
    // transfer.
    auto provide = [bytes, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::size_t n = std::min({length, chunkBytes, bytes->size() - offset});
        if (rate > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate)));
        return sink.write(bytes->data() + offset, n);
    };
    const std::string type = contentTypeOf(*file);
    // Announces no length; the provider calls done once offset reaches the file size.
    if (value("length") == std::optional<std::string>("none")) {
        req.ranges.clear();
        res.status = 200;
        res.set_chunked_content_provider(type, [bytes, provide](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= bytes->size()) {
                sink.done();
                return true;
            }
            return provide(offset, bytes->size() - offset, sink);
        });
        return;
    }
    res.status = ranged ? 206 : 200;
    res.set_content_provider(bytes->size(), type, provide);
}

TlsDownloads::TlsDownloads(std::filesystem::path dataDir, const std::filesystem::path& cert, const std::filesystem::path& key)
    : dataDir_(std::move(dataDir)), server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()))
{
    if (!server_->is_valid())
        throw std::runtime_error("cannot serve HTTPS with " + cert.string() + " and " + key.string());
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::map<std::string, std::string> query;
        for (const auto& [k, v] : req.params)
            query.emplace(k, v);
        std::string route = req.path;
        while (!route.empty() && route.front() == '/')
            route.erase(0, 1);
        if (isDownloadRoute(route))
            serveDownload(dataDir_, route, query, req, res);
        else
            answerText(res, 404, "only /downloads/ is served over HTTPS");
    });
}

// stop comes first so listen_after_bind returns; if start never ran, the thread is not joinable
// and only stop runs.
TlsDownloads::~TlsDownloads()
{
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

int TlsDownloads::start(const std::string& host)
{
    // Lets the system pick a free port; 0 or less means binding failed.
    const int port = server_->bind_to_any_port(host);
    if (port <= 0)
        throw std::runtime_error("cannot listen for HTTPS on " + host);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return port;
}

} // namespace veyla::devserver
