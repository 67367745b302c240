// veyla-service: the client's companion. It reports whether it records by running the client
// with "veyla://service?" + the percent-encoded {"isRecording": ...}; the running client
// receives that link through its single-instance socket. It records nothing, so it reports
// false (or true with --recording, for trying the client's recording monitors), then waits
// until the client ends it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const usage =
    "usage: veyla-service [--client PROGRAM] [--recording]\n"
    "  --client PROGRAM  the client to report to (default: veyla beside this program, else on PATH)\n"
    "  --recording       report that it records\n";

std::string percentEncoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string defaultClient()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / "veyla";
        if (std::filesystem::exists(beside, error))
            return beside.string();
    }
    return "veyla";
}

// Runs the client with the link as its one argument and waits for it: a second client
// start hands the link over and ends at once.
bool report(const std::string& client, bool recording)
{
    const std::string link =
        "veyla://service?" + percentEncoded(std::string("{\"isRecording\":") + (recording ? "true" : "false") + "}");
    std::vector<std::string> args = {client, link};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = client.find('/') == std::string::npos
                          ? posix_spawnp(&pid, client.c_str(), nullptr, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, client.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        std::fprintf(stderr, "veyla-service: cannot run %s: %s\n", client.c_str(), std::strerror(error));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string client;
    bool recording = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--client" && i + 1 < argc) {
            client = argv[++i];
        } else if (a == "--recording") {
            recording = true;
        } else {
            std::fputs(usage, a == "--help" ? stdout : stderr);
            return a == "--help" ? 0 : 2;
        }
    }
    if (client.empty())
        client = defaultClient();

    report(client, recording);

    // Wait for the end in sigwait (blocked only now, so the client does not inherit the mask).
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGHUP);
    sigprocmask(SIG_BLOCK, &endings, nullptr);

    int received = 0;
    sigwait(&endings, &received);
    return 0;
}
