/*
 * Passes dashboard actions to the network layer. Private chat text and the chat-seen mark are sent
 * with empty answer handlers, and single uploads go on the network's queue. Scans come back
 * through a raw request whose body reaches the caller only when the answer is a 2xx with a body.
 */
#include "dashboard/DashboardServer.h"

#include "network/Network.h"

namespace veyla {

void NetworkDashboardServer::sendPrivateChat(const std::string& text)
{
    network_.send(Router::Chat{Router::Chat::sendPrivateChat{text}}, [](const Network::Answer&) {});
}

void NetworkDashboardServer::chatSeen()
{
    network_.send(Router::Chat{Router::Chat::chatSeen{}}, [](const Network::Answer&) {});
}

void NetworkDashboardServer::downloadScans(std::function<void(std::optional<std::string>)> completion)
{
    network_.sendRaw(network_.request(Router::Session::downloadScanMobile), [completion = std::move(completion)](const Network::RawAnswer& answer) {
        // A transport error, a non-2xx status or an empty 2xx body all give the completion
        // std::nullopt.
        const bool ok = !answer.error && answer.statusCode >= 200 && answer.statusCode < 300 && !answer.body.empty();
        completion(ok ? std::optional<std::string>(answer.body) : std::nullopt);
    });
}

void NetworkDashboardServer::uploadSingle(DataSource data, const std::string& fileName)
{
    network_.queues().enqueue(Network::Que::List::que,
                              Router::Notification::Upload{Router::Notification::Upload::single{std::move(data), fileName}},
                              [](bool) {});
}

} // namespace veyla
