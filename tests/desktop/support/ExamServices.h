#pragma once

#include "BrokerProcess.h"
#include "HelperProcess.h"

#include <filesystem>
#include <memory>
#include <string>

namespace veyla::test {

// What the client's checks and exam reach besides the dev server, all under `root`: a TLS
// mosquitto with its certificates and, when asked for, a PulseAudio daemon.
class ExamServices {
public:
    explicit ExamServices(const std::filesystem::path& root, bool withSound = true);
    // False when the certificates, the broker or the sound server did not come up.
    bool ready() const { return ready_; }
    // mosquitto_pub speaks PEM: the instructor's identity taken out of the PKCS#12 file, once.
    std::filesystem::path instructorIdentity();
    // Publishes as the instructor's console does (mosquitto_pub, QoS 1).
    void publishAsInstructor(const std::string& topic, const std::string& payload);

    std::filesystem::path certs;
    std::unique_ptr<BrokerProcess> broker;
    std::unique_ptr<PulseDaemon> pulse;

private:
    std::filesystem::path root_;
    bool ready_ = false;
};

} // namespace veyla::test
