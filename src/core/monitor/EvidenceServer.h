#pragma once

#include "model/JsonReaders.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

class FFMPEG;

// The monitors' uploads to the proctoring server. NetworkEvidenceServer sends them over
// Network; unit tests record them.
class EvidenceServer {
public:
    using Path = std::filesystem::path;
    // Whether the server accepted the upload.
    using UploadHandler = std::function<void(bool accepted)>;
    // The answer's JSON, absent when no answer came.
    using AnswerHandler = std::function<void(const std::optional<Json>& answer)>;

    virtual ~EvidenceServer() = default;
    // The first picture of a face episode, on the evidence queue.
    virtual void uploadFace(const Path& file, bool faceCheating, bool multipleFaces, UploadHandler handler) = 0;
    // The screenshot of a newly seen offending program, on the evidence queue.
    virtual void uploadScreenShot(const std::string& programName, const Path& file, UploadHandler handler) = 0;
    // Stream pictures, sent at once with the bounded retry of 2 attempts.
    virtual void sendCamera(const Path& file, UploadHandler handler) = 0;
    virtual void sendScreen(const Path& file, UploadHandler handler) = 0;
    virtual void sendMobile(const Path& file, UploadHandler handler) = 0;
    // An audio clip, sent at once and repeated until the server answers.
    virtual void sendAudio(const Path& file, AnswerHandler answer) = 0;

    enum class Stream { camera, screen };
    // A stream picture, already written at the media tool's recompression quality
    // (media::writeStreamJpeg), sent with the bounded retry and deleted whatever the answer.
    // Failures go to `log` with the stream's texts.
    void sendStreamPicture(Stream stream, const Path& file, std::function<void(const std::string&)> log);
};

} // namespace veyla
