#pragma once

#include "exam/ExamServer.h"

namespace veyla {

class Network;

// ExamServer over the HTTP client: the start request is sent once (the session retries it
// itself), the notification until answered, uploads through the two queues.
class NetworkExamServer final : public ExamServer {
public:
    explicit NetworkExamServer(Network& network) : network_(network) {}

    void startExam(StartAnswer answer) override;
    void startStudentEvent() override;
    void uploadSingle(DataSource data, const std::string& fileName, UploadHandler handler) override;
    void uploadExamFile(const std::filesystem::path& file, const std::string& fileName, UploadHandler handler) override;
    void uploadMonitor(const std::filesystem::path& file, UploadHandler handler) override;
    void keepFrames(const std::filesystem::path& frames, const std::filesystem::path& video, const std::string& fileName) override;

private:
    Network& network_;
};

} // namespace veyla
