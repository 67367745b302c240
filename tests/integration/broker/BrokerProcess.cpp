/*
 * Runs the mosquitto broker as a child process for integration tests, on a loopback port with TLS
 * and client certificates required, and runs the certificate script the same way. A free port is
 * picked on the first start() and kept, so stop() and a later start() bring the broker back where
 * clients left it. start() writes the config into the folder, spawns the broker with its output
 * appended to mosquitto.log, and polls with TCP connects until it accepts. freeze() and thaw()
 * pause and resume it with signals; stop() and the destructor end and reap it.
 */
#include "BrokerProcess.h"

#include "TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veyla::test {

namespace {

// Builds the argv array before fork(), so the child does no allocation; the pointers refer into
// `argv`, which outlives the call. execv takes args[0] as a full path with no PATH search, and a
// child whose exec fails exits with 127. A failed fork returns -1 to the caller.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Appends rather than truncates, so output from earlier runs that share the file stays in
        // the log; if the file cannot be opened the child keeps the parent's stdout and stderr.
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

BrokerProcess::BrokerProcess(std::filesystem::path folder, std::filesystem::path certs)
    : folder_(std::move(folder)), certs_(std::move(certs))
{
}

BrokerProcess::~BrokerProcess() { stop(); }

// Binds to port 0 so the kernel picks an unused port, reads it back with getsockname, then closes
// the socket so the broker can bind that number itself.
int BrokerProcess::freeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free loopback port");
    close(s);
    return ntohs(a.sin_port);
}

bool BrokerProcess::makeCertificates(const std::filesystem::path& folder)
{
    const std::string script = std::string(VEYLA_SOURCE_DIR) + "/scripts/dev-certs";
    // The script's output goes next to `folder`, e.g. folder /tmp/x/certs logs to
    // /tmp/x/certs.log. Success needs a child that ran, was reaped, and exited with status 0; a
    // signal or any non-zero exit gives false.
    pid_t pid = spawn({"/bin/bash", script, folder.string()}, folder.parent_path() / (folder.filename().string() + ".log"));
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A single blocking connect to the broker's port, closed at once; success means the listener is
// up, without any TLS handshake.
bool BrokerProcess::accepting() const
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(port_);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

void BrokerProcess::start()
{
    // A second start() while the broker runs does nothing.
    if (pid_ > 0)
        return;
    if (port_ == 0)
        port_ = freeLoopbackPort();
    // Started by root, mosquitto would switch to its own user and lose the test's key files.
    const passwd* pw = getpwuid(geteuid());
    const auto conf = folder_ / "mosquitto.conf";
    writeFile(conf, "listener " + std::to_string(port_) + " 127.0.0.1\n"
                    "cafile " + (certs_ / "ca.pem").string() + "\n"
                    "certfile " + (certs_ / "broker.pem").string() + "\n"
                    "keyfile " + (certs_ / "broker.key").string() + "\n"
                    "require_certificate true\n"
                    "allow_anonymous true\n"
                    "persistence false\n"
                    "log_dest stderr\n"
                    "log_type all\n"
                    "user " + std::string(pw ? pw->pw_name : "root") + "\n");
    // 500 polls of 20 ms give the broker about 10 seconds to open its port.
    pid_ = spawn({"/usr/sbin/mosquitto", "-c", conf.string()}, folder_ / "mosquitto.log");
    // Waiting for a real program to open its port (no virtual time involved).
    for (int i = 0; i < 500 && !accepting(); ++i) {
        int status = 0;
        // If the child has already exited, pid_ is reset before throwing so stop() and the
        // destructor do not signal a reaped PID. A broker that is still running when the final
        // check throws keeps pid_, and the destructor stops it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto exited: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!accepting())
        throw std::runtime_error("mosquitto does not accept connections: " + log());
}

// Waits for the process to end, and resets pid_ so a second stop() does nothing; port_ is kept for
// the next start().
void BrokerProcess::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGCONT); // a frozen broker would never see the SIGTERM
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void BrokerProcess::freeze()
{
    if (pid_ > 0)
        kill(pid_, SIGSTOP);
}

void BrokerProcess::thaw()
{
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

std::string BrokerProcess::log() const
{
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable folder from throwing; the log is then
    // empty.
    return std::filesystem::exists(folder_ / "mosquitto.log", ec) ? readFile(folder_ / "mosquitto.log") : "";
}

} // namespace veyla::test

namespace veyla::test {

// Re-reads the whole log each poll; `seconds` × 50 polls of 20 ms, e.g. 10 gives 500 polls. With 0
// seconds only the final check after the loop runs.
bool BrokerProcess::waitForLog(const std::string& text, int seconds) const
{
    // The broker is a real program writing its log: poll the file.
    for (int i = 0; i < seconds * 50; ++i) {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log().find(text) != std::string::npos;
}

} // namespace veyla::test
