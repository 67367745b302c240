#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace veyla::test {

// Debian's mosquitto on a loopback port with TLS and client certificates required, started
// and stopped by its PID. The certificates come from scripts/dev-certs.
class BrokerProcess {
public:
    BrokerProcess(std::filesystem::path folder, std::filesystem::path certs);
    ~BrokerProcess();

    // Starts on the port of the previous start when there was one, so clients can come back.
    void start();
    void stop();
    // Stops and resumes the process (SIGSTOP, SIGCONT): connections stay open, nothing is answered.
    void freeze();
    void thaw();
    int port() const { return port_; }
    std::string log() const;
    // Waits (real time, at most `seconds`) until the broker's log holds `text`.
    bool waitForLog(const std::string& text, int seconds = 10) const;

    static int freeLoopbackPort();
    // Runs scripts/dev-certs into `folder`; false when it failed.
    static bool makeCertificates(const std::filesystem::path& folder);

private:
    bool accepting() const;

    std::filesystem::path folder_;
    std::filesystem::path certs_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace veyla::test
