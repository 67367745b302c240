#pragma once

#include "network/Router.h"

#include <functional>
#include <optional>
#include <string>

namespace veyla {

class Network;

// What the in-app exam mode asks of the server: the exam data and the answer uploads.
// Replies come on the main loop as the raw body, or the transport error.
class ExamModeServer {
public:
    using Reply = std::function<void(const std::optional<std::string>& error, const std::string& body)>;
    virtual ~ExamModeServer() = default;
    virtual void examData(Reply reply) = 0;
    virtual void submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply) = 0;
};

// Over the client's Network, sent directly (not through the upload queues).
class NetworkExamModeServer final : public ExamModeServer {
public:
    explicit NetworkExamModeServer(Network& network) : network_(network) {}
    void examData(Reply reply) override;
    void submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply) override;

private:
    Network& network_;
};

} // namespace veyla
