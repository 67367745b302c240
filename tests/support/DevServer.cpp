/*
 * Runs the veyla-devserver program as a child process for tests and drives it through its HTTP
 * admin API on the loopback address. The constructor spawns the server with port 0, reads the
 * chosen port from the first line of its log and waits until it accepts connections. Only after
 * that can any other method be used. Every query or setup call goes through admin(), which adds
 * the /admin/ prefix, sends one short-lived request and parses the JSON answer. The fault helpers
 * build small JSON fault descriptions for that call, and readRequest turns recorded requests into
 * ReceivedRequest values. The destructor stops the child and prints the end of its log when the
 * test has failed.
 */
#include "DevServer.h"

#include "LoopbackSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace veyla::test {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b)
{
    // Sizes are compared first; after that, an ASCII case-insensitive comparison character by
    // character.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Decodes base64 and skips every character outside the alphabet, including '=' and line breaks.
// For example, "TWE=": T=19 gives 6 bits. W=22 makes bits 1238 and 12 bits in all, so byte
// (1238>>4)&0xFF = 77, 'M', is emitted. E=4 makes bits 79236, and (79236>>2)&0xFF = 97, 'a', is
// emitted. The result is "Ma".
std::string decodeBase64(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0)
            continue;
        // bits keeps growing, and its old high bits shift out of the unsigned value. Only the low
        // count+8 bits are ever read, so they do not matter.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string encodeQuery(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Letters, digits and "-_./" pass unchanged; every other byte becomes %XX in uppercase hex.
    // For example, "a b&c" becomes "a%20b%26c".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// A one-shot HTTP/1.1 exchange with Connection: close; enough for the admin API.
HttpAnswer httpCall(const std::string& host, int port, std::string_view method, std::string_view target, const std::string& body)
{
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    // Content-Type is sent only together with a body.
    if (!body.empty())
        request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto exchanged = exchangeLoopback(port, request, host);
    if (!exchanged)
        throw std::runtime_error("veyla-devserver does not accept connections on port " + std::to_string(port));
    const std::string& reply = *exchanged;
    const auto headerEnd = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.", 0) != 0 || headerEnd == std::string::npos)
        throw std::runtime_error("veyla-devserver sent no HTTP answer");
    HttpAnswer answer;
    // The status is the number after the first space, so "HTTP/1.1 404 Not Found" gives 404.
    answer.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
    // The body is everything after the blank line, taken as it is.
    answer.body = reply.substr(headerEnd + 4);
    return answer;
}

// Any absent field becomes zero or empty.
ReceivedRequest readRequest(const Json& j)
{
    ReceivedRequest r;
    r.id = j.value("id", std::int64_t{0});
    r.method = j.value("method", std::string());
    r.path = j.value("path", std::string());
    r.query = j.value("query", std::string());
    static const Json none;
    // An absent key yields one shared null value. Iterating a null gives nothing, so the loops
    // below skip that key.
    auto member = [&](const char* key) -> const Json& { return j.contains(key) ? j.at(key) : none; };
    // Each header is a two-element [name, value] array. Order and duplicates are kept.
    for (const auto& h : member("headers"))
        r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    r.body = decodeBase64(j.value("bodyBase64", std::string()));
    r.bodyLength = j.value("bodyLength", std::uint64_t{0});
    if (member("params").is_object())
        for (const auto& [k, v] : member("params").items())
            r.params[k] = v.get<std::string>();
    for (const auto& f : member("files"))
        r.files.push_back({f.value("field", std::string()), f.value("fileName", std::string()), f.value("contentType", std::string()),
                           f.value("size", std::uint64_t{0})});
    return r;
}

} // namespace

// Returns the first case-insensitive match. An absent header and an empty one both give an empty
// string, and hasHeader tells them apart.
std::string ReceivedRequest::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

bool ReceivedRequest::hasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::filesystem::path DevServer::program()
{
    const char* env = std::getenv("VEYLA_BINARY_DIR");
    // An unset or empty variable falls back to the built-in directory.
    const std::filesystem::path binary = env && *env ? env : VEYLA_BINARY_DIR;
    return binary / "tools" / "devserver" / "veyla-devserver";
}

DevServer::DevServer(DevServerOptions options) : dir_(std::make_unique<TempDir>())
{
    dataDir_ = dir_->path() / "data";
    host_ = options.host;
    // Port 0 leaves the choice of port to the server, which prints the port it chose.
    std::vector<std::string> args = {program().string(), "--port", "0", "--host", options.host, "--data", dataDir_.string()};
    if (options.events) {
        const auto file = dir_->path() / "events.json";
        writeFile(file, options.events->dump(2));
        args.insert(args.end(), {"--events", file.string()});
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // argv points into the strings in args, so args must stay alive until posix_spawn returns.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The log goes to a file: a pipe nobody drains would stall the server.
    const auto log = dir_->path() / "server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened onto the log file, and standard error is then duplicated onto it,
    // so both go into one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));

    // The first line of the output is the port.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (port_ == 0) {
        std::ifstream in(log);
        std::string line;
        // A line counts only once a newline follows it. A partly written "123" that so far ends as
        // "12" at end of file is therefore not read as port 12.
        if (std::getline(in, line) && !in.eof())
            port_ = std::atoi(line.c_str());
        if (port_ > 0)
            break;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has exited and been reaped. pid -1 keeps the destructor from signalling
            // it.
            pid_ = -1;
            throw std::runtime_error("veyla-devserver ended at start: " + readFile(log));
        }
        if (Clock::now() > deadline)
            throw std::runtime_error("veyla-devserver printed no port: " + readFile(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A server started with --refuse is not expected to accept connections, so the listening check
    // is skipped.
    if (std::find(options.args.begin(), options.args.end(), "--refuse") == options.args.end() && !waitUntilListening())
        throw std::runtime_error("veyla-devserver does not answer: " + readFile(log));
}

DevServer::~DevServer()
{
    if (pid_ <= 0)
        return;
    if (testing::Test::HasFailure()) {
        // The server's side of a failed test: its last lines, one per request.
        const std::string log = readFile(dir_->path() / "server.log");
        std::size_t start = log.size();
        // Walks back from the end, counting newlines, and stops after the sixty-first. This prints
        // roughly the last sixty lines.
        for (int lines = 0; start > 0 && lines <= 60; --start)
            lines += log[start - 1] == '\n';
        std::cerr << "veyla-devserver log (last lines):\n" << log.substr(start) << std::flush;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string DevServer::baseUrl() const { return "http://" + host_ + ":" + std::to_string(port_) + "/"; }

std::string DevServer::url(std::string_view path) const
{
    // "/admin/x" and "admin/x" both give the base URL followed by "admin/x".
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return baseUrl() + std::string(path);
}

const std::filesystem::path& DevServer::dataDir() const { return dataDir_; }

Json DevServer::admin(std::string_view method, std::string_view path, const Json& body) const
{
    std::string target(path);
    // "requests" becomes "/admin/requests"; a target that already starts with "/admin/" is kept.
    if (target.rfind("/admin/", 0) != 0)
        target = "/admin/" + target;
    // A null body is sent as no body at all, and then httpCall adds no Content-Type.
    const auto answer = httpCall(host_, port_, method, target, body.is_null() ? std::string() : body.dump());
    // Parses without exceptions, so invalid text becomes a discarded value instead of throwing
    // here.
    Json j = Json::parse(answer.body, nullptr, false);
    // Throws on status 400 or above, or on a body that is not JSON. The message carries the
    // server's "cause" string when it has one, and otherwise the raw body.
    if (answer.status >= 400 || j.is_discarded()) {
        const bool hasCause = j.is_object() && j.contains("cause") && j["cause"].is_string();
        throw std::runtime_error("admin " + std::string(method) + " " + target + " failed (" + std::to_string(answer.status) +
                                 "): " + (hasCause ? j["cause"].get<std::string>() : answer.body));
    }
    return j;
}

std::vector<ReceivedRequest> DevServer::requests(std::string_view path) const
{
    // An empty path lists the requests for every path.
    const Json j = admin("GET", path.empty() ? "requests" : "requests?path=" + encodeQuery(path));
    std::vector<ReceivedRequest> out;
    for (const auto& r : j.at("requests"))
        out.push_back(readRequest(r));
    return out;
}

std::optional<ReceivedRequest> DevServer::lastRequest(std::string_view path) const
{
    auto all = requests(path);
    if (all.empty())
        return std::nullopt;
    // The last entry in the order the server lists them.
    return all.back();
}

bool DevServer::waitForRequests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The count is checked before the deadline, so even a zero timeout polls once. After that
        // it polls every 10 ms.
        const std::string query = "requests?bodies=0" + (path.empty() ? std::string() : "&path=" + encodeQuery(path));
        if (admin("GET", query).at("requests").size() >= count)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<StoredUpload> DevServer::uploads() const
{
    std::vector<StoredUpload> out;
    const Json listing = admin("GET", "uploads");
    // Each missing key becomes zero or empty.
    for (const auto& u : listing.at("uploads")) {
        StoredUpload s;
        s.id = u.value("id", std::int64_t{0});
        s.requestId = u.value("request_id", std::int64_t{0});
        s.endpoint = u.value("endpoint", std::string());
        s.event = u.value("event", std::string());
        s.student = u.value("student", std::string());
        s.field = u.value("field", std::string());
        s.fileName = u.value("file_name", std::string());
        s.storedPath = u.value("stored_path", std::string());
        s.size = u.value("size", std::uint64_t{0});
        out.push_back(std::move(s));
    }
    return out;
}

Json DevServer::students() const { return admin("GET", "students").at("students"); }
Json DevServer::chats() const { return admin("GET", "chats").at("chats"); }
Json DevServer::answers() const { return admin("GET", "answers").at("answers"); }
void DevServer::reset() { admin("POST", "reset"); }
void DevServer::addEvent(const Json& event) { admin("POST", "events", event); }

void DevServer::addFault(const Json& fault) { admin("POST", "faults", fault); }

namespace {
Json fault(std::string_view kind, std::string_view path, int count)
{
    Json f = {{"kind", kind}, {"path", path}};
    // A negative count leaves "count" out of the fault description.
    if (count >= 0)
        f["count"] = count;
    return f;
}
} // namespace

void DevServer::delayAnswers(double seconds, std::string_view path, int count)
{
    Json f = fault("delay", path, count);
    f["seconds"] = seconds;
    addFault(f);
}

void DevServer::answerNonJson(std::string_view path, int count) { addFault(fault("nonjson", path, count)); }
void DevServer::answerFailed(std::string_view path, int count) { addFault(fault("failed", path, count)); }

void DevServer::answerWith(std::string_view body, std::string_view path, int count, std::string_view contentType)
{
    Json f = fault("answer", path, count);
    f["body"] = body;
    f["contentType"] = contentType;
    addFault(f);
}

void DevServer::answerHuge(std::uint64_t bytes, std::string_view path, int count, bool chunked)
{
    Json f = fault("huge", path, count);
    f["bytes"] = bytes;
    f["chunked"] = chunked;
    addFault(f);
}

void DevServer::redirectTo(std::string_view location, std::string_view path, int count)
{
    Json f = fault("redirect", path, count);
    f["location"] = location;
    addFault(f);
}

void DevServer::dropConnection(std::string_view path, int count) { addFault(fault("drop", path, count)); }
void DevServer::clearFaults() { admin("DELETE", "faults"); }

void DevServer::refuseConnections(double seconds)
{
    // After the request, the loop probes until a connect fails, so the refusal is in effect by the
    // time the call returns. If connections are still accepted after 10 s, it throws.
    admin("POST", "refuse", {{"seconds", seconds}});
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int fd = connectLoopback(port_, host_);
        if (fd < 0)
            return;
        ::close(fd);
        if (Clock::now() > deadline)
            throw std::runtime_error("veyla-devserver still accepts connections");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A connect-and-close probe every 5 ms until the timeout. The constructor uses it to know the
// server is up.
bool DevServer::waitUntilListening(std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int fd = connectLoopback(port_, host_);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DevServer::setInstructorAnswer(std::string_view kind, bool allowed, double afterSeconds, int afterPolls)
{
    admin("POST", "instructor", {{"kind", kind}, {"allowed", allowed}, {"afterSeconds", afterSeconds}, {"afterPolls", afterPolls}});
}

} // namespace veyla::test
