#pragma once

#include "model/Image.h"
#include "model/JsonReaders.h"
#include "model/Response.h"
#include "network/HTTPRequest.h"
#include "network/Router.h"
#include "network/UploadKeeper.h"
#include "platform/MainLoop.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

class CurlTransport;

// The HTTP client: builds requests from endpoints, sends them on one transfer thread and
// delivers every answer on the main loop; retries, the two upload queues and the profile
// picture download. All calls are made on the main loop.
class Network {
public:
    // Either a transport failure, or a success carrying the JSON value of the body (a bare
    // string or number too), or true when there is no body or it is not JSON.
    struct Answer {
        std::optional<Json> value;
        std::string error;

        bool isSuccess() const { return value.has_value(); }
        static Answer success(Json v) { return Answer{std::move(v), {}}; }
        static Answer failure(std::string e) { return Answer{std::nullopt, std::move(e)}; }
    };
    // The body, status and headers as they came, or the transport error.
    struct RawAnswer {
        std::optional<std::string> error;
        long statusCode = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Not http/https, or past the size cap: `error` says so and trying again cannot help.
        bool refused = false;
    };
    using Completion = std::function<void(const Answer&)>;
    using RawCompletion = std::function<void(const RawAnswer&)>;

    struct Options {
        // Defaults to serverAddress().
        std::string serverAddress;
        // Defaults to platform::isInternetReachable.
        std::function<bool()> reachable;
        // Support log lines; dropped when empty.
        std::function<void(std::string_view)> log;
        // Answers read as JSON are cut here (a longer body counts as not JSON).
        std::size_t maxAnswerBytes = 64u << 20;
        // Raw answers and the profile picture fail past these sizes; nothing of them is kept.
        std::size_t maxRawBytes = 64u << 20;
        std::size_t maxPictureBytes = 8u << 20;
        // Where the placeholder picture "image-person" is looked up; defaults to the resources.
        std::string resourcesDir;
    };

    Network(platform::MainLoop& loop, Response& session);
    Network(platform::MainLoop& loop, Response& session, Options options);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The build's server address (VEYLA_SERVER overrides it in a development build).
    static std::string defaultServerAddress();
    // "macOS_INTEL_" + version + "_2".
    static std::string userAgent();

    const std::string& serverAddress() const { return options_.serverAddress; }
    HTTPRequest request(const Router::Endpoint& endpoint) const;

    void send(const HTTPRequest& request, Completion completion);
    // Fails with a clear error past Options::maxRawBytes.
    void sendRaw(const HTTPRequest& request, RawCompletion completion);
    // Transport failures are retried without limit: after 3 s while the network is
    // reachable, else as soon as a 1-second check finds it reachable again.
    void sendRetrying(const HTTPRequest& request, Completion completion);
    // A failure is retried `attempts` times (5 s, then 20 s apart), then delivered.
    void send(const HTTPRequest& request, int attempts, Completion completion);

    void send(const Router::Endpoint& endpoint, Completion completion) { send(request(endpoint), std::move(completion)); }
    void sendRetrying(const Router::Endpoint& endpoint, Completion completion)
    {
        sendRetrying(request(endpoint), std::move(completion));
    }
    void send(const Router::Endpoint& endpoint, int attempts, Completion completion)
    {
        send(request(endpoint), attempts, std::move(completion));
    }

    // Asks every 3 s until the answer has a Boolean "allowed", then hands it over.
    // The poll stops when the handle is dropped or invalidated.
    [[nodiscard]] platform::TimerHandle poll(Router::Notification::Poll poll, std::function<void(bool allowed)> completion);

    // The session's profile picture: the stored one, else downloaded from the event's
    // studentImage address, else the placeholder picture.
    void downloadProfilePicture(std::function<void(const Image&)> completion);
    bool profileDownloadRunning() const { return profileImageDownloaderTask_ != 0; }

    bool isReachable() const;

    // The evidence queue `que` and the live-stream queue `liveStream`.
    class Que {
    public:
        struct Request {
            std::function<void(bool accepted)> handler;
            HTTPRequest _request;
            UploadKeeper::Ticket ticket = 0; // its durable copy, 0 when none
        };
        enum class List { que, liveStream };

        explicit Que(Network& network) : network_(network) {}

        // Uploads of `que` are handed to the keeper (when one is set) before they wait.
        void enqueue(List list, const Router::Endpoint& endpoint, std::function<void(bool accepted)> handler,
                     UploadKeeper::Source source = UploadKeeper::Source::consume);
        void enqueue(List list, HTTPRequest request, std::function<void(bool accepted)> handler,
                     UploadKeeper::Source source = UploadKeeper::Source::consume);
        // An upload the keeper already holds (sent again after a refusal or at the next start).
        void enqueueKept(HTTPRequest request, UploadKeeper::Ticket ticket, std::function<void(bool accepted)> handler);

        void setKeeper(UploadKeeper* keeper) { keeper_ = keeper; }
        UploadKeeper* keeper() const { return keeper_; }

        // Requests that wait; a request leaves its list when it is sent.
        std::deque<Request> que;
        std::deque<Request> liveStream;

        // The lower-cased "status" of an answer, "done" when it has none.
        static std::string status(const Answer& answer);
        static bool accepted(const std::string& status);

    private:
        std::deque<Request>& list(List which) { return which == List::que ? que : liveStream; }
        void sendFirst(List which);
        void push(List which, Request request);

        Network& network_;
        UploadKeeper* keeper_ = nullptr;
        std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    };
    Que& queues() { return que_; }

private:
    using TimerId = std::uint64_t;
    // `raw`: the whole answer up to `rawCap`, else failed; otherwise cut at maxAnswerBytes.
    void start(const HTTPRequest& request, bool raw, std::size_t rawCap, std::function<void(RawAnswer, bool truncated)> done);
    void sendRaw(const HTTPRequest& request, std::size_t cap, RawCompletion completion);
    Answer answerOf(const RawAnswer& raw, bool truncated) const;
    // A one-shot timer kept until it fires or the client goes.
    void later(platform::MainLoop::Duration delay, std::function<void()> task);
    void pollStep(Router::Notification::Poll poll, std::function<void(bool)> completion,
                  std::shared_ptr<std::atomic<bool>> cancelled);
    void drop(TimerId id) { timers_.erase(id); }
    void startProfileDownload(std::function<void(const Image&)> completion);
    void log(std::string_view line) const
    {
        if (options_.log)
            options_.log(line);
    }

    platform::MainLoop& loop_;
    Response& session_;
    Options options_;
    std::unique_ptr<CurlTransport> transport_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // posted work checks it
    std::map<TimerId, platform::TimerHandle> timers_;           // retry and poll timers, main loop only
    TimerId nextTimer_ = 1;
    std::uint64_t profileImageDownloaderTask_ = 0; // the running download, 0 when none
    Que que_{*this};
};

} // namespace veyla
