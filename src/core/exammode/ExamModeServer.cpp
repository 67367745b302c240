#include "exammode/ExamModeServer.h"

#include "model/JsonReaders.h"
#include "network/Network.h"

namespace veyla {

namespace {
Network::RawCompletion raw(ExamModeServer::Reply reply)
{
    return [reply = std::move(reply)](const Network::RawAnswer& answer) { reply(answer.error, answer.body); };
}
} // namespace

bool ExamModeServer::accepted(const std::optional<std::string>& error, const std::string& body)
{
    if (error)
        return false;
    const auto reply = json::parse(body);
    return reply && reply->is_object() && json::member(*reply, "status") && (*reply)["status"] == "success";
}

NetworkExamModeServer::~NetworkExamModeServer()
{
    *alive_ = false;
}

void NetworkExamModeServer::examData(Reply reply)
{
    network_.sendRaw(network_.request(Router::Content::pcExamData), raw(std::move(reply)));
}

void NetworkExamModeServer::submitAnswers(Router::ExamAnswers::examAnswersUpload upload, Reply reply)
{
    HTTPRequest request = network_.request(Router::ExamAnswers{std::move(upload)});
    UploadKeeper::Ticket ticket = 0;
    if (keeper_) {
        // The answer files are the student's and stay where they are.
        ticket = keeper_->keep(request, UploadKeeper::Source::copy);
        if (ticket) {
            // Only once this round is safe on disk do the rounds it repeats go.
            for (const auto old : kept_)
                keeper_->withdraw(old);
            kept_.assign(1, ticket);
        }
    }
    std::weak_ptr<bool> alive = alive_;
    network_.sendRaw(request, [this, alive, ticket, reply = std::move(reply)](const Network::RawAnswer& answer) {
        if (alive.lock() && keeper_) {
            if (accepted(answer.error, answer.body)) {
                // This round carried every record of the rounds kept before it.
                for (const auto old : kept_)
                    if (old != ticket)
                        keeper_->withdraw(old);
                if (ticket)
                    keeper_->accepted(ticket);
                kept_.clear();
            } else if (ticket) {
                keeper_->refused(ticket);
            }
        }
        reply(answer.error, answer.body);
    });
}

} // namespace veyla
