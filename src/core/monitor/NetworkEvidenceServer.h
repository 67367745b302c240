#pragma once

#include "monitor/EvidenceServer.h"

namespace veyla {

class Network;

// The monitors' uploads over the HTTP client: evidence on the queue `que`, stream pictures
// with the bounded retry of 2, audio clips until answered.
class NetworkEvidenceServer final : public EvidenceServer {
public:
    explicit NetworkEvidenceServer(Network& network) : network_(network) {}

    void uploadFace(const Path& file, bool faceCheating, bool multipleFaces, UploadHandler handler) override;
    void uploadScreenShot(const std::string& programName, const Path& file, UploadHandler handler) override;
    void sendCamera(const Path& file, UploadHandler handler) override;
    void sendScreen(const Path& file, UploadHandler handler) override;
    void sendMobile(const Path& file, UploadHandler handler) override;
    void sendAudio(const Path& file, AnswerHandler answer) override;

private:
    Network& network_;
};

} // namespace veyla
