#include "monitor/NetworkEvidenceServer.h"

#include "network/MemoryParts.h"
#include "network/Network.h"

namespace veyla {

namespace {

using Upload = Router::Notification::Upload;

// A stream picture: the bounded retry with 2 (tried at once, after 5 s and after 20 s more).
void sendTwice(Network& network, Upload upload, EvidenceServer::UploadHandler handler)
{
    network.send(Router::Endpoint(std::move(upload)), 2, [handler = std::move(handler)](const Network::Answer& answer) {
        if (handler)
            handler(answer.isSuccess() && Network::Que::accepted(Network::Que::status(answer)));
    });
}

} // namespace

void NetworkEvidenceServer::uploadFace(const Path& file, bool faceCheating, bool multipleFaces, UploadHandler handler)
{
    network_.queues().enqueue(Network::Que::List::que, Upload{Upload::face{file, faceCheating, multipleFaces}}, std::move(handler));
}

void NetworkEvidenceServer::uploadScreenShot(const std::string& programName, const Path& file, UploadHandler handler)
{
    network_.queues().enqueue(Network::Que::List::que, Upload{Upload::screenShot{programName, file}}, std::move(handler));
}

void NetworkEvidenceServer::sendCamera(const Path& file, UploadHandler handler)
{
    sendTwice(network_, Upload{Upload::camera{file}}, std::move(handler));
}

void NetworkEvidenceServer::sendScreen(const Path& file, UploadHandler handler)
{
    sendTwice(network_, Upload{Upload::screen{file}}, std::move(handler));
}

void NetworkEvidenceServer::sendMobile(const Path& file, UploadHandler handler)
{
    sendTwice(network_, Upload{Upload::mobile{file}}, std::move(handler));
}

void NetworkEvidenceServer::sendAudio(const Path& file, AnswerHandler answer)
{
    // The clip waits for its answer in memory: never in the clear on disk while the server is away.
    auto request = network_.request(Router::Endpoint(Upload{Upload::audio{file}}));
    takeFilesIntoMemory(request);
    network_.sendRetrying(request,
                          [answer = std::move(answer)](const Network::Answer& a) {
                              if (answer)
                                  answer(a.value);
                          });
}

} // namespace veyla
