#pragma once

#include "model/JsonReaders.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace veyla {

// What the exam session and the monitors ask of the proctoring server. NetworkExamServer
// provides it over Network; unit tests use a fake.
class ExamServer {
public:
    // A file on disk or the bytes themselves.
    using DataSource = std::variant<std::filesystem::path, std::string>;
    // Absent on a transport failure.
    using StartAnswer = std::function<void(const std::optional<Json>& answer)>;
    // Whether the server accepted the upload.
    using UploadHandler = std::function<void(bool accepted)>;

    virtual ~ExamServer() = default;
    // One start (or remaining-time) request, not retried; the answer arrives on the main loop.
    virtual void startExam(StartAnswer answer) = 0;
    // The start-student-event notification, sent until answered; the answer is not used.
    virtual void startStudentEvent() = 0;
    // The upload "single" on the evidence queue.
    virtual void uploadSingle(DataSource data, const std::string& fileName, UploadHandler handler) = 0;
    // A student's exam file: the upload "single", but the file is the student's own and stays.
    virtual void uploadExamFile(const std::filesystem::path& file, const std::string& fileName, UploadHandler handler)
    {
        uploadSingle(file, fileName, std::move(handler));
    }
    // A mosaic frame on the live-stream queue.
    virtual void uploadMonitor(const std::filesystem::path& file, UploadHandler handler) = 0;
    // The frames of a video split about to be composed into `video`, which uploadSingle will
    // send as `fileName`: kept durably where the client keeps evidence (nothing otherwise).
    virtual void keepFrames(const std::filesystem::path& /*frames*/, const std::filesystem::path& /*video*/,
                            const std::string& /*fileName*/)
    {
    }
};

} // namespace veyla
