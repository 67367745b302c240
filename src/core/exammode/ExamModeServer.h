#pragma once

#include "network/Router.h"
#include "network/UploadKeeper.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

class Network;

// What the in-app exam mode asks of the server: the exam data and the answer uploads.
// Replies come on the main loop as the raw body, or the transport error.
class ExamModeServer {
public:
    using Reply = std::function<void(const std::optional<std::string>& error, const std::string& body)>;
    virtual ~ExamModeServer() = default;
    virtual void examData(Reply reply) = 0;
    // Rounds never overlap, and a round sent after an unaccepted one carries all of its records.
    virtual void submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply) = 0;

    // The server took the answers: a JSON object whose "status" is "success".
    static bool accepted(const std::optional<std::string>& error, const std::string& body);
};

// Over the client's Network, sent directly (not through the upload queues). With a keeper
// (the durable evidence), a round is kept on disk until the server accepts it, so answers of
// a killed client go out at its next start; a round the server did not take is withdrawn
// once the next round, which carries its records, is kept.
class NetworkExamModeServer final : public ExamModeServer {
public:
    explicit NetworkExamModeServer(Network& network, UploadKeeper* keeper = nullptr) : network_(network), keeper_(keeper) {}
    ~NetworkExamModeServer() override;
    void examData(Reply reply) override;
    void submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply) override;

private:
    Network& network_;
    UploadKeeper* keeper_;
    std::vector<UploadKeeper::Ticket> kept_; // rounds kept and not accepted, oldest first
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
