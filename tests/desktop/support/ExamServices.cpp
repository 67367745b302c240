/*
 * Brings up a TLS broker with fresh certificates and, when asked, a PulseAudio daemon for the
 * client's checks and exam. ready_ is set only at the constructor's end, so any early return
 * leaves ready() false. The instructor's PEM is made once and reused for each publish.
 */
#include "ExamServices.h"

#include "VirtualDisplay.h"

namespace veyla::test {

ExamServices::ExamServices(const std::filesystem::path& root, bool withSound) : certs(root / "certs"), root_(root)
{
    // Without certificates, neither the broker nor the sound daemon is started.
    if (!BrokerProcess::makeCertificates(certs))
        return;
    broker = std::make_unique<BrokerProcess>(root / "broker", certs);
    broker->start();
    if (withSound) {
        pulse = std::make_unique<PulseDaemon>();
        if (!pulse->ready())
            return;
    }
    ready_ = true;
}

std::filesystem::path ExamServices::instructorIdentity()
{
    const auto pem = root_ / "instructor.pem";
    // Only the first call runs openssl; later calls find the file and reuse it.
    if (!std::filesystem::exists(pem))
        commandOutput("/usr/bin/openssl", {"pkcs12", "-in", (certs / "Certificate.p12").string(), "-nodes", "-passin", "pass:vy", "-out",
                                           pem.string()});
    return pem;
}

void ExamServices::publishAsInstructor(const std::string& topic, const std::string& payload)
{
    // The same PEM file is passed as both certificate and key, since pkcs12 with -nodes writes
    // both into one file.
    const auto identity = instructorIdentity().string();
    commandOutput("/usr/bin/mosquitto_pub", {"-h", "127.0.0.1", "-p", std::to_string(broker->port()), "--cafile", (certs / "ca.pem").string(),
                                              "--cert", identity, "--key", identity, "-q", "1", "-t", topic, "-m", payload});
}

} // namespace veyla::test
