#include "exammode/ExamModeServer.h"

#include "network/Network.h"

namespace veyla {

namespace {
Network::RawCompletion raw(ExamModeServer::Reply reply)
{
    return [reply = std::move(reply)](const Network::RawAnswer& answer) { reply(answer.error, answer.body); };
}
} // namespace

void NetworkExamModeServer::examData(Reply reply)
{
    network_.sendRaw(network_.request(Router::Content::pcExamData), raw(std::move(reply)));
}

void NetworkExamModeServer::submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply)
{
    network_.sendRaw(network_.request(Router::ExamAnswers{std::move(upload)}), raw(std::move(reply)));
}

} // namespace veyla
