#include "exam/NetworkExamServer.h"

#include "network/Network.h"

namespace veyla {

void NetworkExamServer::startExam(StartAnswer answer)
{
    network_.send(Router::Session::startExam, [answer = std::move(answer)](const Network::Answer& a) { answer(a.value); });
}

void NetworkExamServer::startStudentEvent()
{
    network_.sendRetrying(Router::Session::startStudentEvent, [](const Network::Answer&) {});
}

void NetworkExamServer::uploadSingle(DataSource data, const std::string& fileName, UploadHandler handler)
{
    network_.queues().enqueue(Network::Que::List::que, Router::Notification::Upload{Router::Notification::Upload::single{std::move(data), fileName}},
                              std::move(handler));
}

void NetworkExamServer::uploadExamFile(const std::filesystem::path& file, const std::string& fileName, UploadHandler handler)
{
    network_.queues().enqueue(Network::Que::List::que, Router::Notification::Upload{Router::Notification::Upload::single{file, fileName}},
                              std::move(handler), UploadKeeper::Source::copy);
}

void NetworkExamServer::uploadMonitor(const std::filesystem::path& file, UploadHandler handler)
{
    network_.queues().enqueue(Network::Que::List::liveStream, Router::Notification::Upload{Router::Notification::Upload::monitor{file}},
                              std::move(handler));
}

} // namespace veyla
