// veyla-devserver: a local proctoring server for development and integration tests.
#include "Events.h"
#include "Instructor.h"
#include "Server.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Printed on stdout for --help and on stderr after any argument error.
const char* usage =
    "usage: veyla-devserver [options]\n"
    "  --host ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N             port (default 8000; 0 picks a free one); the port is the first line printed\n"
    "  --data DIR           folder for uploads and the SQLite index (default ./devserver-data)\n"
    "  --events FILE        events file (default: the resources' devserver/events.json)\n"
    "  --quiet              no line per request\n"
    "  --tls-cert FILE --tls-key FILE\n"
    "                       also serve <data>/downloads over HTTPS (its port in /admin/health)\n"
    "  --pages DIR          serve the files of DIR under /pages/ (web pages for browser tests)\n"
    "  --broker HOST:PORT --broker-cafile FILE --broker-identity PEM\n"
    "                       the TLS broker the instructor page (/instructor/) sends messages to;\n"
    "                       PEM holds the instructor's certificate and key\n"
    "faults, for every path until cleared through the admin API:\n"
    "  --delay SECONDS      answer each request SECONDS late\n"
    "  --non-json           answer with an HTML page\n"
    "  --failed             answer {\"status\": \"failed\"}\n"
    "  --refuse SECONDS     refuse connections for SECONDS after starting\n"
    "  --instructor KIND=allow|deny[@SECONDS]\n"
    "                       the instructor's answer to one kind of request (allowNoCamera, allowNoMic,\n"
    "                       allowVirtualMachine, checkMobileServer, allowManualAdmition,\n"
    "                       checkMobilePermition, mobileEntered)\n"
    "admin API (JSON): GET /admin/health, /admin/requests[?path=P&after=ID&bodies=0], /admin/uploads,\n"
    "  /admin/students, /admin/chats, /admin/answers, /admin/events, /admin/faults, /admin/instructor;\n"
    "  POST /admin/reset, /admin/events, /admin/faults, /admin/refuse, /admin/instructor; DELETE /admin/faults\n";

// Tries, in order, $VEYLA_RESOURCES when it is set and not empty, then the resources folder built
// in, then the source tree's file. When none exists it returns the last one, so the loading error
// names that path.
std::filesystem::path defaultEventsFile()
{
    std::vector<std::filesystem::path> candidates;
    if (const char* env = std::getenv("VEYLA_RESOURCES"); env && *env)
        candidates.emplace_back(std::filesystem::path(env) / "devserver" / "events.json");
    candidates.emplace_back(std::filesystem::path(VEYLA_RESOURCES_DIR) / "devserver" / "events.json");
    candidates.emplace_back(VEYLA_DEVSERVER_SOURCE_EVENTS);
    for (const auto& c : candidates)
        if (std::filesystem::exists(c))
            return c;
    return candidates.back();
}

// Rejects empty text, trailing characters and anything outside 0 to 3600; !(v >= 0) also catches
// NaN. For example "1.5" gives 1.5, while "2s" stops at 's' and throws.
double seconds(const std::string& flag, const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= 0) || v > 3600)
        throw std::invalid_argument(flag + " needs a number of seconds between 0 and 3600, not \"" + text + "\"");
    return v;
}

} // namespace

// Returns 2 for a bad command line, 1 when setup or serving throws, and 0 otherwise.
int main(int argc, char** argv)
{
    using namespace veyla::devserver;
    Server::Options options;
    options.dataDir = "devserver-data";
    std::filesystem::path eventsFile;
    std::vector<Json> faults;
    std::vector<std::pair<std::string, Instructor::Decision>> answers;
    double refuse = 0;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Advances i past the consumed value, so the loop does not read the value again as an
            // option; throws when the option is the last argument.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(a + " needs a value");
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                std::cout << usage;
                return 0;
            } else if (a == "--host") {
                options.host = value();
            } else if (a == "--port") {
                const std::string v = value();
                char* end = nullptr;
                const long port = std::strtol(v.c_str(), &end, 10);
                // Base 10 only, with no trailing characters; 0 stays allowed and tells bind to
                // pick a free port.
                if (v.empty() || *end != '\0' || port < 0 || port > 65535)
                    throw std::invalid_argument("--port needs a number from 0 to 65535, not \"" + v + "\"");
                options.port = static_cast<int>(port);
            } else if (a == "--data") {
                options.dataDir = value();
            } else if (a == "--events") {
                eventsFile = value();
            } else if (a == "--tls-cert") {
                options.tlsCert = value();
            } else if (a == "--tls-key") {
                options.tlsKey = value();
            } else if (a == "--pages") {
                // Paths are made absolute against the current folder at parse time.
                options.pagesDir = std::filesystem::absolute(value());
            } else if (a == "--broker") {
                const std::string v = value();
                // Splits at the last colon, so "::1:8883" gives host "::1" and port 8883. When
                // there is no colon, that test comes first and end, still null, is never read; a
                // colon at position 0 would leave the host empty.
                const auto colon = v.rfind(':');
                char* end = nullptr;
                const long port = colon == std::string::npos ? 0 : std::strtol(v.c_str() + colon + 1, &end, 10);
                if (colon == std::string::npos || colon == 0 || *end != '\0' || port <= 0 || port > 65535)
                    throw std::invalid_argument("--broker needs HOST:PORT, not \"" + v + "\"");
                options.broker.host = v.substr(0, colon);
                options.broker.port = static_cast<int>(port);
            } else if (a == "--broker-cafile") {
                options.broker.caFile = std::filesystem::absolute(value());
            } else if (a == "--broker-identity") {
                options.broker.identity = std::filesystem::absolute(value());
            } else if (a == "--quiet") {
                options.quiet = true;
            } else if (a == "--delay") {
                // Faults are only collected here and are added once the server exists, before it
                // binds.
                faults.push_back({{"kind", "delay"}, {"seconds", seconds(a, value())}});
            } else if (a == "--non-json") {
                faults.push_back({{"kind", "nonjson"}});
            } else if (a == "--failed") {
                faults.push_back({{"kind", "failed"}});
            } else if (a == "--refuse") {
                refuse = seconds(a, value());
            } else if (a == "--instructor") {
                const std::string v = value();
                const auto eq = v.find('=');
                const std::string kind = v.substr(0, eq);
                if (eq == std::string::npos || !Instructor::isKind(kind))
                    throw std::invalid_argument("--instructor needs KIND=allow|deny[@SECONDS], not \"" + v + "\"");
                const auto at = v.find('@', eq);
                const std::string verdict = v.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1);
                if (verdict != "allow" && verdict != "deny")
                    throw std::invalid_argument("--instructor needs allow or deny, not \"" + verdict + "\"");
                Instructor::Decision d;
                d.allowed = verdict == "allow";
                if (at != std::string::npos)
                    d.afterSeconds = seconds(a, v.substr(at + 1));
                answers.emplace_back(kind, d);
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        }
        // Checked after the loop, so the three broker options may come in any order.
        if (options.broker.enabled() && (options.broker.caFile.empty() || options.broker.identity.empty()))
            throw std::invalid_argument("--broker needs --broker-cafile and --broker-identity");
    } catch (const std::invalid_argument& e) {
        std::cerr << "veyla-devserver: " << e.what() << "\n" << usage;
        return 2;
    }

    try {
        Events events;
        events.loadFile(eventsFile.empty() ? defaultEventsFile() : eventsFile);
        // Made absolute before the server gets a copy, so the paths it logs and stores do not
        // depend on a later change of folder.
        options.dataDir = std::filesystem::absolute(options.dataDir);
        Server server(options, events);
        for (const auto& f : faults)
            server.faults().add(f);
        for (const auto& [kind, d] : answers)
            server.instructor().set(kind, "", d);
        // Bound first so that a port of 0 is resolved. The number is the only thing on stdout and
        // std::endl flushes it, so a test reading the first line gets it right away; everything
        // else goes to stderr.
        const int port = server.bind();
        std::cout << port << std::endl;
        if (!options.tlsCert.empty())
            std::cerr << "veyla-devserver: files of " << (options.dataDir / "downloads").string() << " also over HTTPS" << std::endl;
        std::cerr << "veyla-devserver: listening on http://" << options.host << ":" << port << "/ with data in "
                  << options.dataDir.string() << std::endl;
        // Runs after bind and before run, so the window starts from a port that is already known
        // and printed.
        if (refuse > 0)
            server.refuseFor(refuse);
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "veyla-devserver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
