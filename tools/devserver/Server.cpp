/*
 * Runs an HTTP test server that stands in for a proctoring back end. It records each client
 * request, stores uploaded files, answers the client's endpoints from configured events and
 * injects faults; it also serves an admin API and an instructor page. Each request first passes
 * the pre-routing handler, which hides its Content-Type. handle then buffers the body in Body,
 * parses multipart or form data, logs the record and dispatches to admin, instructorRoute,
 * serveDownload or endpoint, then applies faults and prints a line. bind must run before run.
 * refuseFor stops the listener, and run rebinds once the refusal time is over.
 */
#include "Server.h"

#include "Downloads.h"
#include "InstructorPage.h"
#include "Multipart.h"
#include "Names.h"
#include "Pages.h"
#include "Zip.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace veyla::devserver {

namespace {

using SteadyClock = std::chrono::steady_clock;

// httplib parses multipart bodies itself and keeps no raw bytes; the pre-routing handler
// hides the Content-Type from it (same thread, same request) so the handler sees the wire bytes.
thread_local std::optional<std::string> originalContentType;

// Fractional seconds since the epoch, used for record times and for exam start and remaining time.
double epochNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// UTC to the second in the form YYYY-MM-DDTHH:MM:SSZ, 20 characters, which fit the 32-byte buffer.
std::string isoTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Compact output that keeps non-ASCII text as UTF-8 and replaces invalid bytes with U+FFFD instead
// of throwing, since requests can carry any bytes.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ASCII case-insensitive comparison; strings of different lengths are never equal.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Throws when the file cannot be opened; the exception handler turns that into a 500 answer.
std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Strips spaces, tabs, CR and LF from both ends. An all-blank string gives an empty one.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Loops because write may take only part of the data, and retries after EINTR. Any other error
// returns false at once.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A request body: kept in memory while small, spilled to a file in the data folder when
// large, so a 500 MB video passes without 500 MB of memory.
class Body {
public:
    // 16 MiB. A body that would grow past this moves entirely to a file.
    static constexpr std::size_t memoryLimit = 16u << 20;

    explicit Body(std::filesystem::path spillFolder) : folder_(std::move(spillFolder)) {}
    // Unmaps before closing and deletes the spill file, so a spilled body lasts only as long as
    // its request.
    ~Body()
    {
        if (map_)
            ::munmap(map_, length_);
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(file_.c_str());
        }
    }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Each chunk goes three ways: its first bytes go to captured_ until that reaches
    // RequestLog::captureLimit, its size to length_, and its bytes to memory_ or the spill file.
    // The chunk that would take memory_ past memoryLimit creates the file, copies in what memory_
    // held, then writes itself. Example: with 10 MiB held and an 8 MiB chunk, the file gets 10 MiB
    // and then 8 MiB. A false return stops the reader.
    bool append(const char* data, std::size_t n)
    {
        if (captured_.size() < RequestLog::captureLimit)
            captured_.append(data, std::min(n, RequestLog::captureLimit - captured_.size()));
        length_ += n;
        if (fd_ < 0 && memory_.size() + n <= memoryLimit) {
            memory_.append(data, n);
            return true;
        }
        if (fd_ < 0) {
            std::filesystem::create_directories(folder_);
            std::string pattern = (folder_ / "body-XXXXXX").string();
            // mkstemp fills in the XXXXXX of pattern in place, so pattern holds the real file name
            // only after this call.
            fd_ = ::mkstemp(pattern.data());
            if (fd_ < 0)
                return false;
            file_ = pattern;
            if (!writeAll(fd_, memory_))
                return false;
            // Swapping with an empty string frees memory_'s buffer, which clear would keep.
            std::string().swap(memory_);
        }
        return writeAll(fd_, std::string_view(data, n));
    }

    // Maps the spill file once, on first use, and keeps the mapping until destruction. An empty
    // body skips mmap, which refuses length 0, and a failed mapping gives an empty view. A view of
    // memory_ stays valid only as long as nothing more is appended.
    std::string_view view()
    {
        if (fd_ < 0)
            return memory_;
        if (length_ == 0)
            return {};
        if (!map_) {
            void* p = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED)
                return {};
            map_ = p;
        }
        return {static_cast<const char*>(map_), length_};
    }

    const std::string& captured() const { return captured_; }
    std::uint64_t length() const { return length_; }

private:
    std::filesystem::path folder_;
    std::string memory_;
    // The first captureLimit bytes, kept for the request log.
    std::string captured_;
    // Total bytes received, including those that went only to the file.
    std::uint64_t length_ = 0;
    // Stays -1 until the body spills to a file.
    int fd_ = -1;
    std::filesystem::path file_;
    void* map_ = nullptr;
};

// Reading a missing key through a const json's operator[] is undefined; this is not.
const Json& member(const Json& object, const char* key)
{
    // One shared static null is returned for a non-object or a missing key; callers only read it.
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Sent joined with "@#@" when neither the event nor the global settings give a list.
const char* const defaultPrograms[] = {"OBS", "zoom.us", "QuickTime Player", "Screenflick", "Loom", "Kazam",
                                       "SimpleScreenRecorder", "vokoscreenNG"};

std::string contentTypeFor(const std::filesystem::path& file)
{
    // The extension is lower-cased, so "X.JPG" gives image/jpeg.
    std::string ext = file.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".png")
        return "image/png";
    return "application/octet-stream";
}

// Remaining minutes of a student's exam, rounded up, never negative.
std::int64_t remainingMinutes(const Json& answer, const std::optional<double>& startedAt)
{
    // The duration is in minutes and defaults to 60 unless the answer holds an integer. Without a
    // start time the full duration is returned. Example: 60 minutes started 125 seconds ago leave
    // 3475 s, or 57.9 minutes, which rounds up to 58.
    std::int64_t duration = 60;
    if (answer.contains("duration") && answer["duration"].is_number_integer())
        duration = answer["duration"].get<std::int64_t>();
    if (!startedAt)
        return duration;
    const double left = static_cast<double>(duration) * 60 - (epochNow() - *startedAt);
    return left <= 0 ? 0 : static_cast<std::int64_t>(std::ceil(left / 60));
}

} // namespace

// A status of -1 means the response was already filled on httplib's Response, and handle must not
// overwrite it.
struct Server::Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static Answer json(const Json& j, int status = 200)
    {
        Answer a;
        a.status = status;
        a.body = dump(j);
        return a;
    }
};

// Per-request state built in handle and read by the endpoint methods. `body` views a Body that
// lives until handle returns.
struct Server::Context {
    RequestRecord record;
    std::string route; // path without leading and trailing "/"
    std::string host;
    std::string contentType;
    // Holds the first value for each key because emplace ignores later duplicates; record.params
    // keeps them all.
    std::map<std::string, std::string> params;
    std::vector<Part> parts;
    std::string_view body;
    std::map<std::string, std::string> query;

    // Returns the value of the first listed key that is present, or an empty string. The key order
    // decides which spelling wins when a client sends several.
    std::string param(std::initializer_list<const char*> keys) const
    {
        for (const char* k : keys)
            if (auto it = params.find(k); it != params.end())
                return it->second;
        return {};
    }
    std::string event() const { return trimmed(param({"e_code", "code", "event_code", "eventCode"})); }
    std::string studentCode() const { return trimmed(param({"e_id", "s_code", "id", "studentId"})); }
    std::string studentName() const { return param({"s_name"}); }
};

// The comma expression creates the data folder before store_ opens its database file inside it.
Server::Server(Options options, Events& events)
    : options_(std::move(options)), events_(events), store_((std::filesystem::create_directories(options_.dataDir), options_.dataDir / "devserver.sqlite"))
{
}

Server::~Server() = default;

void Server::logLine(const std::string& line)
{
    // Takes mutex_ so lines printed from worker threads do not interleave.
    if (options_.quiet)
        return;
    std::lock_guard lock(mutex_);
    std::cout << line << std::endl;
}

namespace {

// httplib listens with a backlog of 5: a client's burst of uploads overflows it, and each
// connection dropped there waits a second for its handshake to be sent again. Once bound, the
// socket listens again with the system's limit. Returns the port, or 0 when binding failed.
int bindWithFullBacklog(httplib::Server& http, const std::string& host, int port)
{
    // The socket-options callback runs when httplib creates the listening socket, which is how
    // this function learns that socket's descriptor.
    int listening = -1;
    http.set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    int bound = 0;
    // bind_to_any_port returns -1 on failure, and max turns that into 0.
    if (port == 0)
        bound = std::max(http.bind_to_any_port(host), 0);
    else if (http.bind_to_port(host, port))
        bound = port;
    // Restores the default callback, because the one above refers to the local `listening`, which
    // is gone once this function returns.
    http.set_socket_options(httplib::default_socket_options);
    if (bound > 0 && listening >= 0)
        ::listen(listening, SOMAXCONN);
    return bound;
}

} // namespace

std::unique_ptr<httplib::Server> Server::makeHttpServer()
{
    auto http = std::make_unique<httplib::Server>();
    // Delayed answers hold a thread each; keep room for the rest.
    http->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Headers and body go out in separate writes; without this, Nagle and delayed ACKs add 40 ms.
    http->set_tcp_nodelay(true);
    // One request per connection: a pooled connection would otherwise still be served while
    // the server refuses connections, and its idle wait would hold up listening again.
    http->set_keep_alive_max_count(1);
    // Runs on the same thread that then calls the route handler, which is why a thread_local can
    // carry the header across.
    http->set_pre_routing_handler([](const httplib::Request& creq, httplib::Response&) {
        // The Request object is the server's own, non-const one.
        auto& req = const_cast<httplib::Request&>(creq);
        // Cleared first so a pool thread never hands one request's Content-Type on to the next
        // request.
        originalContentType.reset();
        if (auto it = req.headers.find("Content-Type"); it != req.headers.end()) {
            originalContentType = it->second;
            req.headers.erase(it);
            // Replaced by application/octet-stream so httplib treats the body as plain bytes and
            // passes it through the content reader.
            req.headers.emplace("Content-Type", "application/octet-stream");
        }
        // Unhandled lets routing go on to the handlers registered below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle(req, res, &reader);
    };
    // Every path of each of these methods reaches handle. GET gets no reader, so its body is never
    // read.
    http->Get(".*", plain);
    http->Post(".*", withBody);
    http->Put(".*", withBody);
    http->Delete(".*", withBody);
    http->Patch(".*", withBody);
    // An exception that escapes a handler is logged and answered with 500, with its message as the
    // cause.
    http->set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine(isoTime() + " ERROR " + req.method + " " + req.target + ": " + what);
        res.status = 500;
        res.set_content(dump({{"status", "failed"}, {"cause", what}}), "application/json");
    });
    return http;
}

int Server::bind()
{
    std::lock_guard lock(mutex_);
    http_ = makeHttpServer();
    // Port 0 picks a free port. Storing that port in options_.port lets run rebind the same port
    // after a refusal and lets admin/health report it.
    if (options_.port == 0) {
        const int port = bindWithFullBacklog(*http_, options_.host, 0);
        if (port <= 0)
            throw std::runtime_error("cannot listen on " + options_.host);
        options_.port = port;
    } else if (bindWithFullBacklog(*http_, options_.host, options_.port) == 0) {
        throw std::runtime_error("cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " + std::strerror(errno));
    }
    // TLS downloads start only when both a certificate and a key are given. tlsPort_ is reported
    // by admin/health.
    if (!options_.tlsCert.empty() && !options_.tlsKey.empty()) {
        tls_ = std::make_unique<TlsDownloads>(options_.dataDir, options_.tlsCert, options_.tlsKey);
        tlsPort_ = tls_->start(options_.host);
    }
    return options_.port;
}

void Server::refuseFor(double seconds)
{
    std::lock_guard lock(mutex_);
    // Only stops the listener; run sees listen_after_bind return and does the waiting and
    // rebinding.
    refuseUntil_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    // Closes only the listening socket: the answer to the request that asked still goes out.
    if (http_)
        http_->stop();
}

void Server::run()
{
    // Never returns except by throwing. Each turn serves until the listener is stopped, waits out
    // any refusal, and binds a new server object on the same port. bind must have set http_ first,
    // because it is used here without a check.
    for (;;) {
        httplib::Server* http = nullptr;
        {
            std::lock_guard lock(mutex_);
            http = http_.get();
        }
        {
            std::unique_lock lock(mutex_);
            if (refuseUntil_ > SteadyClock::now())
                http->stop(); // asked for before the first listen (--refuse)
        }
        // Blocks until stop is called.
        http->listen_after_bind();

        std::unique_lock lock(mutex_);
        // Loops because wait_until can wake early and because refuseFor may push refuseUntil_
        // later during the wait. With no refusal pending, rebinding starts at once.
        while (SteadyClock::now() < refuseUntil_)
            wake_.wait_until(lock, refuseUntil_);
        lock.unlock();
        // Rebinding can race the old socket's release for a moment.
        for (int attempt = 0;; ++attempt) {
            // A stopped httplib server is not reused; each attempt builds a new one.
            auto next = makeHttpServer();
            if (bindWithFullBacklog(*next, options_.host, options_.port) != 0) {
                std::lock_guard relock(mutex_);
                http_ = std::move(next);
                break;
            }
            // Gives up after 201 attempts spaced 25 ms apart, about 5 seconds in all.
            if (attempt >= 200)
                throw std::runtime_error("cannot listen again on port " + std::to_string(options_.port));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        logLine(isoTime() + " listening again on " + options_.host + ":" + std::to_string(options_.port));
    }
}

void Server::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    const auto started = SteadyClock::now();
    Context c;
    auto& r = c.record;
    r.time = epochNow();
    r.method = req.method;
    // The query is everything after the first '?', left undecoded, and the path keeps its encoded
    // form.
    const auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    r.remote = req.remote_addr;
    c.contentType = originalContentType.value_or("");
    // Headers are recorded in httplib's order, with Content-Type restored to the value the client
    // sent.
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue; // added by httplib, not sent by the client
        if (iequals(name, "Content-Type") && originalContentType)
            r.headers.emplace_back(name, *originalContentType);
        else
            r.headers.emplace_back(name, value);
        if (iequals(name, "Host"))
            c.host = value;
    }
    c.route = normalizedPath(r.path);
    for (const auto& [k, v] : parseForm(r.query))
        c.query.emplace(k, v);
    // Admin requests, like the instructor's, get no id. They are also kept out of the log and the
    // faults below.
    const bool isAdmin = c.route == "admin" || c.route.rfind("admin/", 0) == 0;
    // The instructor's own page is no client request: not logged, no faults.
    const bool isInstructor = c.route == "instructor" || c.route.rfind("instructor/", 0) == 0;
    if (!isAdmin && !isInstructor)
        r.id = log_.nextId();

    // Large bodies spill into .incoming under the data folder.
    Body body(options_.dataDir / ".incoming");
    bool bodyOk = true;
    // The reader passes each received chunk to Body::append. A false from append ends the reading
    // and makes bodyOk false.
    if (reader)
        bodyOk = (*reader)([&](const char* data, std::size_t n) { return body.append(data, n); });
    r.body = body.captured();
    r.bodyLength = body.length();
    // Taken after all appends, so the view stays valid until `body` is destroyed at the end of
    // this call.
    c.body = body.view();
    if (!bodyOk)
        r.error = "the body could not be received";

    Answer answer;
    if (isAdmin) {
        try {
            answer = admin(c);
        } catch (const std::invalid_argument& e) {
            answer = Answer::json({{"status", "failed"}, {"cause", e.what()}}, 400);
        }
    } else if (isInstructor) {
        instructorRoute(c, res);
        answer.status = -1;
    } else {
        // Multipart is parsed only from a complete body. A parse error leaves c.parts empty and
        // sets r.error.
        if (auto boundary = boundaryOf(c.contentType); boundary && bodyOk) {
            auto parsed = parseMultipart(c.body, *boundary);
            if (parsed.error.empty())
                c.parts = std::move(parsed.parts);
            else
                r.error = "malformed multipart body: " + parsed.error;
        } else if (bodyOk && c.contentType.rfind("multipart/", 0) == 0) {
            r.error = "malformed multipart body: the Content-Type names no boundary";
        } else if (c.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
            r.params = parseForm(c.body);
        }
        // A part counts as a file whenever it had a filename parameter, even an empty one, and
        // only its size is recorded. Every other part becomes a parameter holding its text.
        for (const auto& part : c.parts) {
            if (part.fileName)
                r.files.push_back({part.name, *part.fileName, part.contentType, part.data.size()});
            else
                r.params.emplace_back(part.name, std::string(part.data));
        }
        for (const auto& [k, v] : r.params)
            c.params.emplace(k, v);
        // The record is passed by value, so r stays usable below.
        log_.add(r);

        if (!r.error.empty()) {
            // Nothing is lost: the bytes as they came are kept for a person to look at.
            const auto folder = options_.dataDir / "_malformed";
            // Example: the malformed body of request 7 is kept as _malformed/request-7.bin, or as
            // request-7_1.bin if that name is taken.
            auto file = createUnique(folder, "request-" + std::to_string(r.id) + ".bin");
            writeAll(file.fd, c.body);
            ::close(file.fd);
            answer = Answer::json({{"status", "failed"}, {"cause", r.error}}, 400);
        } else if (isDownloadRoute(c.route) && r.method == "GET") {
            // Downloads answer GET only. Other methods on the same path go on to storeFiles and
            // endpoint.
            serveDownload(options_.dataDir, c.route, c.query, req, res);
            answer.status = -1;
        } else {
            // Files are stored before endpoint runs, so its answer goes out only after the uploads
            // are on disk and in the store.
            storeFiles(c);
            answer = endpoint(c);
        }
    }

    std::string faultNote;
    if (!isAdmin && !isInstructor) {
        // At most one applied fault per request, looked up by the raw path. Its delay is included
        // in the time logged below.
        const auto applied = faults_.take(r.path);
        if (applied.delay > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(applied.delay));
            faultNote += " delayed " + std::to_string(applied.delay) + "s";
        }
        if (applied.answer) {
            const Fault& f = *applied.answer;
            faultNote += " fault " + f.kind;
            if (f.kind == "nonjson") {
                answer = Answer{200, "<html><body><h1>Server Error (500)</h1></body></html>", "text/html", {}};
            } else if (f.kind == "failed") {
                answer = Answer::json({{"status", "failed"}});
            } else if (f.kind == "answer") {
                answer = Answer{200, f.body, f.contentType, {}};
            } else if (f.kind == "huge") {
                const std::uint64_t total = f.bytes;
                res.status = 200;
                static const std::string chunk(64 * 1024, 'x');
                if (f.chunked) {
                    // offset is the number of bytes already sent. Example: a total of 100000 goes
                    // out as 65536 bytes, then 34464, then done.
                    res.set_chunked_content_provider("text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= total) {
                            sink.done();
                            return true;
                        }
                        return sink.write(chunk.data(), std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(total - offset)));
                    });
                } else {
                    // Declares a Content-Length of `total`; each call sends up to 64 KiB of 'x'.
                    res.set_content_provider(static_cast<std::size_t>(total), "text/plain",
                                             [total](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                                 const std::size_t n = std::min<std::size_t>({length, chunk.size(), static_cast<std::size_t>(total - offset)});
                                                 return sink.write(chunk.data(), n);
                                             });
                }
                answer.status = -1;
            } else if (f.kind == "redirect") {
                answer = Answer{302, "", "text/plain", {{"Location", f.location}}};
            } else if (f.kind == "drop") {
                res.status = 200;
                // Declares 4096 bytes but sends only the 16 bytes below. The false on the next
                // call ends the connection short of the declared length.
                res.set_content_provider(4096, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0)
                        return false; // the connection closes mid-body
                    static const char partial[] = "{\"status\": \"succ";
                    return sink.write(partial, sizeof partial - 1);
                });
                answer.status = -1;
            }
        }
    }
    // A negative status means the response was already set up directly on res.
    if (answer.status >= 0) {
        res.status = answer.status;
        for (const auto& [k, v] : answer.headers)
            res.set_header(k, v);
        res.set_content(answer.body, answer.contentType);
    }

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
    // The line holds the time, remote address, method, target, status, body length as in:<n>B and
    // the milliseconds taken, then any file count, error and fault note.
    std::string line = isoTime() + " " + r.remote + " " + r.method + " " + req.target + " " + std::to_string(res.status) + " in:" +
                       std::to_string(r.bodyLength) + "B " + std::to_string(ms) + "ms";
    if (!r.files.empty())
        line += " files:" + std::to_string(r.files.size());
    if (!r.error.empty())
        line += " error: " + r.error;
    logLine(line + faultNote);
}

void Server::storeFiles(Context& c)
{
    const std::string event = c.event();
    // The student folder is named after the student code if one is sent. Otherwise it uses the
    // code the store gave a joined student of that name, then "name_" plus the name, and finally
    // "no-student".
    std::string student = c.studentCode();
    if (student.empty()) {
        const std::string name = trimmed(c.studentName());
        if (!name.empty()) {
            if (auto st = store_.student(event, name))
                student = std::to_string(st->code);
            else
                student = "name_" + name;
        }
    }
    // Example: event "E1" with student code 42 gives <dataDir>/E1/42/.
    const auto folder = options_.dataDir / safeComponent(event, "no-event") / safeComponent(student, "no-student");
    // The same parameter snapshot is stored with every file of the request.
    Json params = Json::object();
    for (const auto& [k, v] : c.params)
        params[k] = v;
    for (const auto& part : c.parts) {
        if (!part.fileName)
            continue;
        // When the file name cleans to nothing, falls back to the cleaned field name and then to
        // "upload".
        const std::string name = safeComponent(*part.fileName, safeComponent(part.name, "upload"));
        auto file = createUnique(folder, name);
        const bool ok = writeAll(file.fd, part.data);
        ::close(file.fd);
        // The runtime_error reaches httplib's exception handler and gives a 500 answer. Files
        // written before it stay on disk and in the store.
        if (!ok)
            throw std::runtime_error("cannot write " + file.path.string() + ": " + std::strerror(errno));
        store_.addUpload({c.record.id, c.record.path, event, folder.filename().string(), part.name, *part.fileName,
                          file.path.string(), part.data.size(), params});
    }
}

Server::Answer Server::endpoint(Context& c)
{
    const std::string& p = c.route;
    // Pages are served only when a pages folder is set. Otherwise these paths end in the
    // unknown-path 404.
    if (!options_.pagesDir.empty() && (p == "pages" || p.rfind("pages/", 0) == 0)) {
        auto page = servePage(options_.pagesDir, p);
        return Answer{page.status, std::move(page.body), std::move(page.contentType), {}};
    }
    // Maps each path to the kind of decision passed to instructor_.contact. The allow and check
    // paths of one topic share a kind.
    static const std::map<std::string, std::string> instructorPaths = {
        {"external_notifications/allow_no_cam", "allowNoCamera"},
        {"external_notifications/check_cam_permission", "allowNoCamera"},
        {"external_notifications/allow_no_mic", "allowNoMic"},
        {"external_notifications/check_mic_permission", "allowNoMic"},
        {"external_notifications/allow_v_m", "allowVirtualMachine"},
        {"external_notifications/check_v_m_permission", "allowVirtualMachine"},
        {"external_notifications/check_mobile_server_com", "checkMobileServer"},
        {"external_notifications/allow_manual_admission", "allowManualAdmition"},
        {"external_notifications/check_manual_admission", "allowManualAdmition"},
        {"external_notifications/allow_no_mobile", "checkMobilePermition"},
        {"external_notifications/check_mobile_permission", "checkMobilePermition"},
        {"mod_api/check_mobile_server_com", "mobileEntered"},
    };
    // These get a plain success answer; storeFiles has already stored their files.
    static const char* const uploads[] = {
        "external_notifications/upload_cam",       "external_notifications/upload_screen",
        "external_notifications/upload_rear_stream", "external_notifications/audio_cheat",
        "external_notifications/faces",            "external_notifications/upload_single_cheat",
        "external_notifications/open_program",     "external_notifications/student_identification",
        "external_notifications/upload_for_monitor"};
    const Json ok = {{"status", "success"}};

    if (p == "mod_api/add_not_reg_student_new")
        return login(c);
    if (p == "mod_api/inv_stu_start_exam" || p == "mod_api/get_remaining_time")
        return startExam(c);
    if (p == "mod_api/get_team_url_new")
        return permissions(c);
    if (p == "external_notifications/start_student_event" || p == "mod_api/received_exam_start" ||
        p == "external_notifications/chat_seen")
        return Answer::json(ok);
    if (p == "notification/mac_version2" || p == "notification/mac_version") {
        Json v = events_.global("version");
        // Without a configured object, the built-in version 2 answer is sent.
        if (!v.is_object())
            v = {{"version", 2}, {"link", "https://veyla.app/download"}};
        return Answer::json(v);
    }
    if (p == "mod_api/black_list_mac") {
        Json list = events_.global("recordingPrograms");
        // The event's own list overrides the global one. A value that is not an array gives the
        // defaults.
        if (auto event = events_.find(c.event()); event && event->contains("recordingPrograms"))
            list = member(*event, "recordingPrograms");
        std::string text;
        // Non-string items are skipped. Example: ["OBS", 3, "Loom"] gives "OBS@#@Loom".
        if (list.is_array()) {
            for (const auto& item : list)
                if (item.is_string())
                    text += (text.empty() ? "" : "@#@") + item.get<std::string>();
        } else {
            for (const char* name : defaultPrograms)
                text += (text.empty() ? "" : "@#@") + std::string(name);
        }
        return Answer::json({{"status", "success"}, {"recording_programs_list", text}});
    }
    if (auto it = instructorPaths.find(p); it != instructorPaths.end())
        return instructorAnswer(c, it->second);
    // The proctoring server tells the client whether it kept an audio clip.
    if (p == "external_notifications/audio_cheat")
        return Answer::json({{"status", "success"}, {"saved_voice", true}});
    // audio_cheat never reaches this loop, because the check above answers it first.
    for (const char* u : uploads)
        if (p == u)
            return Answer::json(ok);
    if (p == "external_notifications/send_private_chat") {
        store_.addChat(c.record.id, c.event(), c.studentCode(), c.param({"message"}));
        return Answer::json(ok);
    }
    if (p == "examination/api/pc_exam_data")
        return examData(c);
    if (p == "examination/pc_submit_answers2") {
        store_.addAnswers(c.record.id, c.param({"eventCode"}), c.param({"studentId"}), c.param({"classId"}), c.param({"answers"}));
        return Answer::json(ok);
    }
    if (p == "mod_api/download_brand_file")
        return brandFile(c);
    if (p == "external_notifications/download_scan_mobile")
        return scans(c);
    if (p.rfind("media/", 0) == 0)
        return studentImage(c);
    // The route is shown with slashes around it, since normalizing removed them.
    return Answer::json({{"status", "failed"}, {"cause", "unknown path /" + p + "/"}}, 404);
}

Server::Answer Server::login(Context& c)
{
    // The checks run in order: code present, event known, state, name present, name on the roster.
    // Each failure answers at once.
    const std::string code = c.event();
    const std::string name = trimmed(c.studentName());
    if (code.empty())
        return Answer::json({{"status", "failed"}, {"cause", "The event code is missing"}});
    auto event = events_.find(code);
    if (!event)
        return Answer::json({{"status", "failed"}, {"cause", "No event has this code"}});
    const std::string state = event->value("state", std::string("open"));
    // These three states are answered with the state itself as the status.
    if (state == "not_started" || state == "ended" || state == "no_credit")
        return Answer::json({{"status", state}});
    if (name.empty())
        return Answer::json({{"status", "failed"}, {"cause", "The student name is missing"}});
    // Trial events, and events without a students list, admit any name. Otherwise the trimmed name
    // must match a trimmed entry exactly.
    if (!event->value("trial", false) && event->contains("students")) {
        bool listed = false;
        for (const auto& s : member(*event, "students"))
            listed = listed || (s.is_string() && trimmed(s.get<std::string>()) == name);
        if (!listed)
            return Answer::json({{"status", "not_allowed"}});
    }
    // join gives the student's code, and also the start time when the exam was already started.
    const auto student = store_.join(code, name);
    Json a = Events::answerMembers(*event);
    a["code"] = code;
    a["student_code"] = student.code;
    a["student_name"] = name;
    // The picture URL is built from the Host header, with the event code percent-encoded to match
    // the decoding in studentImage.
    if (event->contains("studentImageFile") && !c.host.empty())
        a["studentImage"] = "http://" + c.host + "/media/" + percentEncode(code) + "/student.jpg";
    const std::int64_t remaining = remainingMinutes(a, student.startedAt);
    // Sent as a string here, while startExam sends a number. An event's own remaining_time is left
    // as configured.
    if (!event->contains("remaining_time"))
        a["remaining_time"] = std::to_string(remaining);
    // The end time is in epoch seconds. Example: a student who has not started, with a duration of
    // 90, gets now plus 5400.
    if (!event->contains("end"))
        a["end"] = static_cast<std::int64_t>(student.startedAt.value_or(epochNow())) + a.value("duration", 60) * 60;
    if (student.startedAt) {
        // Back after a crash: the client asks for the remaining time instead of starting again.
        a["status"] = "failed";
        // The client resumes only on the bare word (it lower-cases and compares whole).
        a["cause"] = "exist";
        a["resend_start"] = false;
    }
    return Answer::json(a);
}

Server::Answer Server::startExam(Context& c)
{
    // Serves both starting the exam and asking for the remaining time; both go through
    // store_.start.
    const std::string code = c.event();
    const std::string name = trimmed(c.studentName());
    auto event = events_.find(code);
    if (!event)
        return Answer::json({{"status", "failed"}, {"cause", "wrong_event"}});
    // Any state other than "open" fails, with the state as the cause.
    if (event->value("state", std::string("open")) != "open")
        return Answer::json({{"status", "failed"}, {"cause", event->value("state", std::string())}});
    // Same roster rule as in login, but here an empty name always fails.
    bool allowed = !name.empty();
    if (allowed && !event->value("trial", false) && event->contains("students")) {
        allowed = false;
        for (const auto& s : member(*event, "students"))
            allowed = allowed || (s.is_string() && trimmed(s.get<std::string>()) == name);
    }
    if (!allowed)
        return Answer::json({{"status", "failed"}, {"cause", "wrong_student"}});
    const auto student = store_.start(code, name, epochNow());
    const Json members = Events::answerMembers(*event);
    // "no" stands for no URL when the members hold none or an empty one.
    std::string url = "no";
    if (members.contains("url") && members["url"].is_string() && !members["url"].get<std::string>().empty())
        url = members["url"].get<std::string>();
    return Answer::json({{"status", "success"}, {"remaining_time", remainingMinutes(members, student.startedAt)}, {"url", url}});
}

Server::Answer Server::permissions(Context& c)
{
    // Quiz-link sessions come with codes of the learning platform; they get the trial rules.
    const auto event = events_.find(c.event());
    // An unknown code gets the fallback event's members, while the code that was sent is echoed
    // back.
    Json a = Events::answerMembers(event ? *event : events_.fallback());
    a["code"] = c.event();
    return Answer::json(a);
}

Server::Answer Server::instructorAnswer(Context& c, const std::string& kind)
{
    const std::string code = c.event();
    const auto event = events_.find(code);
    const Json configured = event && event->contains("instructor") ? member(*event, "instructor") : Json();
    // Decisions are keyed by the student code, or by the trimmed name when no code is sent.
    std::string student = c.studentCode();
    if (student.empty())
        student = trimmed(c.studentName());
    const auto decision = instructor_.contact(kind, code, student, configured);
    // For mobileEntered an undecided contact answers false. The other kinds leave out "allowed"
    // when undecided.
    if (kind == "mobileEntered")
        return Answer::json({{"status", "done"}, {"mobile_entered", decision.value_or(false)}});
    Json a = {{"status", "done"}};
    if (decision)
        a["allowed"] = *decision;
    return Answer::json(a);
}

// One question of every kind the in-app exam page shows.
Json Server::demoQuestions()
{
    return Json::array({
        {{"id", "q1"}, {"type", "mcq"}, {"question", "2 + 2 = ?"}, {"options", {"3", "4", "5"}}},
        {{"id", "q2"}, {"type", "mcq"}, {"multiple", true}, {"question", "Which of these are prime numbers?"},
         {"options", {"2", "4", "7", "9"}}},
        {{"id", "q3"}, {"type", "bool"}, {"question", "The sun is a star."}},
        {{"id", "q4"}, {"type", "text"}, {"question", "Name one prime number and say why it is prime."}},
        {{"id", "q5"}, {"type", "file"}, {"question", "Hand in your worked solution as a PDF or picture."}},
        {{"id", "q6"}, {"type", "record_audio"}, {"question", "Read the first line of the poem aloud."}},
        {{"id", "q7"}, {"type", "record_video"}, {"question", "Show the experiment and explain what you see."}},
    });
}

Server::Answer Server::examData(Context& c)
{
    const std::string code = c.event();
    const auto event = events_.find(code);
    // Configured exam data is the base, and only missing keys are filled with defaults.
    Json data = event && member(*event, "examData").is_object() ? member(*event, "examData") : Json::object();
    if (!data.contains("class_id"))
        data["class_id"] = 1;
    if (!data.contains("event_id"))
        data["event_id"] = code;
    if (!data.contains("title"))
        data["title"] = event && event->contains("eve_name") ? member(*event, "eve_name") : Json("Demo exam");
    if (!data.contains("questions"))
        data["questions"] = demoQuestions();
    // The client expects the data as a JSON text inside a JSON string.
    return Answer::json(Json(dump(data)));
}

Server::Answer Server::brandFile(Context& c)
{
    const auto event = events_.find(c.event());
    if (!event || !member(*event, "brandFile").is_string())
        return Answer::json({{"status", "failed"}, {"cause", "no brand content"}}, 404);
    // The path goes through events_.resolve. A missing file makes readWhole throw, which is
    // answered with 500.
    const auto file = events_.resolve(member(*event, "brandFile").get<std::string>());
    Answer a;
    std::string name = safeComponent(file.filename().string(), "brand");
    const std::string bytes = readWhole(file);
    // A file with the exact extension ".zip" is sent unchanged. Anything else becomes the single
    // entry of a stored zip. Example: "logo.png" becomes the entry "logo.png" in a download named
    // "logo.png.zip".
    if (file.extension() == ".zip") {
        a.body = bytes;
    } else {
        a.body = storedZip({{name, bytes}});
        name += ".zip";
    }
    // Unquoted: the client keeps quotes as part of the name.
    for (auto& ch : name)
        if (ch == '"' || ch == ';' || ch == ' ')
            ch = '_';
    a.contentType = "application/zip";
    // A set header value lets tests see how the client reads other servers' quoting.
    const Json& disposition = member(*event, "brandDisposition");
    // Without a configured value the header is "attachment; filename=" followed by the cleaned
    // name.
    a.headers.emplace_back("Content-Disposition",
                           disposition.is_string() ? disposition.get<std::string>() : "attachment; filename=" + name);
    return a;
}

Server::Answer Server::scans(Context& c)
{
    const auto event = events_.find(c.event());
    // An event with no configured pictures is answered with 404 and an empty body.
    if (!event || !member(*event, "scanImages").is_array() || member(*event, "scanImages").empty())
        return Answer{404, "", "application/zip", {}};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& item : member(*event, "scanImages"))
        if (item.is_string()) {
            // Items that are not strings are skipped. Each picture is read whole and stored under
            // its cleaned file name.
            const auto file = events_.resolve(item.get<std::string>());
            entries.emplace_back(safeComponent(file.filename().string(), "page.jpg"), readWhole(file));
        }
    Answer a;
    a.body = storedZip(entries);
    a.contentType = "application/zip";
    a.headers.emplace_back("Content-Disposition", "attachment; filename=images.zip");
    return a;
}

Server::Answer Server::studentImage(Context& c)
{
    // media/<code>/student.jpg
    const auto rest = c.route.substr(6);
    const auto slash = rest.find('/');
    // The code is percent-decoded without turning '+' into a blank, which reverses percentEncode
    // in login. Whatever follows the next '/' is not checked, and without a '/' the whole rest
    // counts as the code.
    const auto event = events_.find(percentDecode(rest.substr(0, slash), false));
    if (!event || !member(*event, "studentImageFile").is_string())
        return Answer::json({{"status", "failed"}, {"cause", "no picture"}}, 404);
    const auto file = events_.resolve(member(*event, "studentImageFile").get<std::string>());
    return Answer{200, readWhole(file), contentTypeFor(file), {}};
}

void Server::instructorRoute(const Context& c, httplib::Response& res)
{
    res.set_header("X-Content-Type-Options", "nosniff");
    // Posting a message is the only instructor request that changes anything; every other
    // instructor path only reads.
    if (c.route == "instructor/messages" && c.record.method == "POST") {
        sendInstructorMessage(c, res);
        return;
    }
    if (c.record.method != "GET" && c.record.method != "HEAD") {
        res.status = 405;
        res.set_content("The instructor page is read with GET.", "text/plain; charset=utf-8");
        return;
    }
    if (c.route == "instructor") {
        // The page is built at request time from all events and every stored table.
        InstructorData data{events_.list(), store_.students(), store_.uploads(), store_.chats(), store_.answers(), store_.sent(),
                            options_.dataDir, std::string()};
        if (options_.broker.enabled())
            data.broker = options_.broker.host + ":" + std::to_string(options_.broker.port);
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        // Nothing on the page is meant to run: a name that slipped through could not either.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'self'");
        res.set_content(instructorPage(data), "text/html; charset=utf-8");
        return;
    }
    const auto found = instructorFile(store_.uploads(), options_.dataDir, c.route);
    std::error_code ec;
    // If the file has gone since the lookup, file_size fails into ec, which is also answered with
    // 404.
    const auto size = found.status == 200 ? std::filesystem::file_size(found.file, ec) : 0;
    if (found.status != 200 || ec) {
        res.status = 404;
        res.set_content("No such file.", "text/plain; charset=utf-8");
        return;
    }
    if (found.attachment)
        res.set_header("Content-Disposition", "attachment");
    res.status = 200;
    // Streamed from disk: a recording can be hundreds of MB.
    auto in = std::make_shared<std::ifstream>(found.file, std::ios::binary);
    // Each call seeks to the requested offset and reads at most 64 KiB. A read that yields nothing
    // returns false and ends the response. The shared_ptr keeps the stream open as long as httplib
    // holds the provider.
    res.set_content_provider(static_cast<std::size_t>(size), found.contentType,
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 // Resets the end-of-file and failure flags left by the previous
                                 // read, so the seek works.
                                 in->clear();
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                                 const auto got = in->gcount();
                                 return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
                             });
}

void Server::sendInstructorMessage(const Context& c, httplib::Response& res)
{
    auto refuse = [&](int status, const std::string& why) {
        res.status = status;
        res.set_content(instructorErrorPage(why), "text/html; charset=utf-8");
    };
    // Only the page itself may send: another site's form in the instructor's browser may not.
    for (const auto& [name, value] : c.record.headers)
        if (iequals(name, "Origin") && value != "http://" + c.host)
            return refuse(403, "Messages are sent from the instructor page only.");
    if (!options_.broker.enabled())
        return refuse(409, "This server sends no messages: start it with --broker, --broker-cafile and --broker-identity.");
    // instructorMessage turns the form fields into the topic, payload and stored text. Its error
    // text becomes the 400 page.
    const auto message = instructorMessage(parseForm(c.body));
    if (!message.error.empty())
        return refuse(400, message.error);
    if (const auto error = publish(options_.broker, message.topic, message.payload); !error.empty())
        return refuse(502, "The message was not sent: " + error + ".");
    // Only a message that was actually published is stored as sent.
    store_.addSent(message.event, message.student, message.type, message.text);
    logLine(isoTime() + " instructor " + message.type + " to " + message.topic);
    // 303 makes the browser load the page again with GET, so reloading it does not send the form
    // twice.
    res.status = 303;
    res.set_header("Location", "/instructor/");
}

Server::Answer Server::admin(const Context& c)
{
    const std::string& p = c.route;
    const std::string& m = c.record.method;
    Json body;
    // An empty body stays null. A body that is not JSON throws invalid_argument, which handle
    // turns into a 400 answer.
    if (!c.body.empty()) {
        body = Json::parse(c.body, nullptr, false);
        if (body.is_discarded())
            throw std::invalid_argument("the admin request body is not JSON");
    }
    auto queryValue = [&](const char* key) {
        auto it = c.query.find(key);
        return it == c.query.end() ? std::string() : it->second;
    };
    if (p == "admin/health")
        return Answer::json({{"status", "ok"}, {"port", options_.port}, {"https_port", tlsPort_}, {"dataDir", options_.dataDir.string()}});
    if (p == "admin/requests" && m == "GET") {
        const std::string after = queryValue("after");
        char* end = nullptr;
        // An empty "after" parses as 0 and lists every record. "5" lists ids from 6 on, and "5x"
        // fails the end check.
        const long long afterId = std::strtoll(after.c_str(), &end, 10);
        if (!after.empty() && *end != '\0')
            throw std::invalid_argument("\"after\" must be a request id");
        // bodies=0 leaves out the body bytes; any other value, or none, keeps them.
        return Answer::json({{"requests", log_.list(queryValue("path"), afterId, queryValue("bodies") != "0")}});
    }
    if (p == "admin/uploads" && m == "GET")
        return Answer::json({{"uploads", store_.uploads()}});
    if (p == "admin/students" && m == "GET")
        return Answer::json({{"students", store_.students()}});
    if (p == "admin/chats" && m == "GET")
        return Answer::json({{"chats", store_.chats()}});
    if (p == "admin/answers" && m == "GET")
        return Answer::json({{"answers", store_.answers()}});
    if (p == "admin/events") {
        if (m == "POST") {
            events_.upsert(body);
            return Answer::json({{"status", "success"}});
        }
        // Any method other than POST lists the events.
        return Answer::json({{"events", events_.list()}});
    }
    // Clears the log, the store, the faults and the instructor decisions. Configured events
    // remain.
    if (p == "admin/reset" && m == "POST") {
        log_.clear();
        store_.clear();
        faults_.clear();
        instructor_.clear();
        return Answer::json({{"status", "success"}});
    }
    if (p == "admin/faults") {
        if (m == "POST") {
            const Fault f = faults_.add(body);
            return Answer::json({{"status", "success"}, {"fault", f.toJson()}});
        }
        if (m == "DELETE") {
            faults_.clear();
            return Answer::json({{"status", "success"}});
        }
        return Answer::json({{"faults", faults_.list()}});
    }
    if (p == "admin/refuse" && m == "POST") {
        // seconds must be a number greater than 0 and at most 3600.
        if (!body.is_object() || !body["seconds"].is_number() || body["seconds"].get<double>() <= 0 ||
            body["seconds"].get<double>() > 3600)
            throw std::invalid_argument("refuse needs \"seconds\" between 0 and 3600");
        refuseFor(body["seconds"].get<double>());
        return Answer::json({{"status", "success"}});
    }
    if (p == "admin/instructor") {
        if (m == "POST") {
            // The kind must be one that Instructor::isKind accepts. The event defaults to an empty
            // string.
            if (!body.is_object() || !body["kind"].is_string() || !Instructor::isKind(body["kind"].get<std::string>()))
                throw std::invalid_argument("an instructor answer needs a known \"kind\"");
            const std::string event = body.value("event", std::string());
            instructor_.set(body["kind"].get<std::string>(), event, Instructor::parse(body));
            return Answer::json({{"status", "success"}});
        }
        return Answer::json({{"instructor", instructor_.list()}});
    }
    // Any path and method that matches none of the cases above gets 404.
    return Answer::json({{"status", "failed"}, {"cause", "unknown admin path /" + p + "/"}}, 404);
}

} // namespace veyla::devserver
