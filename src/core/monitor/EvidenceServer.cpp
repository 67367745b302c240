/*
 * Sends a stream picture to the camera or screen upload, then deletes the file whatever the
 * answer, logging a failed removal or a refused upload with that stream's own wording.
 */
#include "monitor/EvidenceServer.h"

namespace veyla {

void EvidenceServer::sendStreamPicture(Stream stream, const Path& file, std::function<void(const std::string&)> log)
{
    auto done = [stream, file, log = std::move(log)](bool accepted) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        const bool camera = stream == Stream::camera;
        if (ec)
            log((camera ? "Error removing stream cam file: " : "Error removing stream screen file: ") + ec.message());
        if (!accepted)
            log(std::string(camera ? "stream sent error: " : "stream screen sent error: ") + "the server did not accept the picture");
    };
    // Any stream other than camera goes to the screen upload.
    if (stream == Stream::camera)
        sendCamera(file, done);
    else
        sendScreen(file, done);
}

} // namespace veyla
