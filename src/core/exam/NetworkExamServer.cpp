/*
 * Carries the exam server calls over Network: the start is a single request, the student-event
 * notification is resent until answered, and uploads go onto the evidence or live-stream queue.
 * Each method builds a Router request and hands it to Network together with the caller's handler.
 */
#include "exam/NetworkExamServer.h"

#include "network/MemoryParts.h"
#include "network/Network.h"

namespace veyla {

void NetworkExamServer::startExam(StartAnswer answer)
{
    // Passes on only the answer's value, which is absent on a transport failure; the caller
    // decides whether to retry.
    network_.send(Router::Session::startExam, [answer = std::move(answer)](const Network::Answer& a) { answer(a.value); });
}

void NetworkExamServer::startStudentEvent()
{
    // The answer is ignored; sendRetrying keeps resending until one arrives.
    network_.sendRetrying(Router::Session::startStudentEvent, [](const Network::Answer&) {});
}

void NetworkExamServer::uploadSingle(DataSource data, const std::string& fileName, UploadHandler handler)
{
    network_.queues().enqueue(Network::Que::List::que, Router::Notification::Upload{Router::Notification::Upload::single{std::move(data), fileName}},
                              std::move(handler));
}

void NetworkExamServer::uploadExamFile(const std::filesystem::path& file, const std::string& fileName, UploadHandler handler)
{
    // Same request and queue as uploadSingle, differing only in the UploadKeeper::Source::copy
    // argument.
    network_.queues().enqueue(Network::Que::List::que, Router::Notification::Upload{Router::Notification::Upload::single{file, fileName}},
                              std::move(handler), UploadKeeper::Source::copy);
}

void NetworkExamServer::uploadMonitor(const std::filesystem::path& file, UploadHandler handler)
{
    // A mosaic may wait out an outage in the queue: it waits in memory, not in the clear on disk.
    auto request = network_.request(Router::Notification::Upload{Router::Notification::Upload::monitor{file}});
    takeFilesIntoMemory(request);
    network_.queues().enqueue(Network::Que::List::liveStream, std::move(request), std::move(handler));
}

void NetworkExamServer::keepFrames(const std::filesystem::path& frames, const std::filesystem::path& video, const std::string& fileName)
{
    // Without a keeper nothing is kept; the request built here is the one uploadSingle would queue
    // for the video.
    if (auto* keeper = network_.queues().keeper())
        keeper->keepFrames(frames, network_.request(Router::Notification::Upload{Router::Notification::Upload::single{video, fileName}}));
}

} // namespace veyla
