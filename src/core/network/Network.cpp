/*
 * Builds requests from endpoints, hands them to a CurlTransport, and brings each result back onto
 * the main loop, where it is parsed into an Answer or passed on raw. Retry policies sit on top of
 * send: a fixed number of attempts, retrying until success, and polling for permission. Their
 * timers are kept in timers_ by id so they can be dropped. The profile-picture download allows one
 * running download, tracked by a task number. Que keeps lists of requests, sends the head of a
 * list through sendRetrying, sends the next when that completes, and reports each kept upload's
 * outcome to the keeper by its ticket.
 */
#include "network/Network.h"

#include "network/CurlTransport.h"
#include "platform/BuildConfig.h"
#include "platform/Reachability.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>

namespace veyla {

using platform::seconds;

Network::Network(platform::MainLoop& loop, Response& session) : Network(loop, session, Options{}) {}

Network::Network(platform::MainLoop& loop, Response& session, Options options)
    : loop_(loop), session_(session), options_(std::move(options)), transport_(std::make_unique<CurlTransport>())
{
    if (options_.serverAddress.empty())
        options_.serverAddress = defaultServerAddress();
    if (options_.resourcesDir.empty())
        options_.resourcesDir = platform::BuildConfig::resourcesFolder().string();
}

Network::~Network()
{
    // Order matters: the transfer thread must be gone before timers_ and the other members it
    // could reach are cleared.
    transport_.reset(); // joins the transfer thread before anything it could call back goes
    timers_.clear();
}

std::string Network::defaultServerAddress()
{
    return platform::BuildConfig::serverAddress();
}

std::string Network::userAgent()
{
    return std::string("macOS_INTEL_") + VEYLA_VERSION + "_2";
}

HTTPRequest Network::request(const Router::Endpoint& endpoint) const
{
    return Router::request(endpoint, session_, options_.serverAddress, Router::timeText(loop_.clock().wallNow()),
                           userAgent());
}

bool Network::isReachable() const
{
    return options_.reachable ? options_.reachable() : platform::isInternetReachable();
}

void Network::start(const HTTPRequest& request, bool raw, std::size_t rawCap,
                    std::function<void(RawAnswer, bool)> done)
{
    // Callbacks hop from the transfer thread to the main loop, and the weak pointer makes them do
    // nothing once this Network's alive_ is gone.
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop* loop = &loop_;
    // Raw sends use the caller's cap and fail past it; parsed sends use maxAnswerBytes and
    // truncate.
    transport_->start(request, raw ? rawCap : options_.maxAnswerBytes,
                      [loop, alive, done = std::move(done)](CurlTransport::Result result) {
                          loop->post([alive, done, result = std::move(result)]() mutable {
                              if (alive.expired())
                                  return;
                              RawAnswer answer{std::move(result.error), result.statusCode, std::move(result.headers),
                                               std::move(result.body), result.refused};
                              done(std::move(answer), result.truncated);
                          });
                      },
                      raw ? CurlTransport::PastLimit::fail : CurlTransport::PastLimit::truncate);
}

Network::Answer Network::answerOf(const RawAnswer& raw, bool truncated) const
{
    if (raw.error)
        return Answer::failure(*raw.error);
    // An empty or truncated body, or one that is not JSON, still counts as success, with the value
    // true.
    if (raw.body.empty() || truncated)
        return Answer::success(true);
    if (auto value = json::parse(raw.body))
        return Answer::success(std::move(*value));
    return Answer::success(true);
}

void Network::send(const HTTPRequest& request, Completion completion)
{
    start(request, false, 0, [this, completion = std::move(completion)](RawAnswer raw, bool truncated) {
        if (completion)
            completion(answerOf(raw, truncated));
    });
}

void Network::sendRaw(const HTTPRequest& request, RawCompletion completion)
{
    sendRaw(request, options_.maxRawBytes, std::move(completion));
}

void Network::sendRaw(const HTTPRequest& request, std::size_t cap, RawCompletion completion)
{
    start(request, true, cap, [completion = std::move(completion)](RawAnswer raw, bool) {
        if (completion)
            completion(raw);
    });
}

void Network::later(platform::MainLoop::Duration delay, std::function<void()> task)
{
    // Each timer is stored under its own id and dropped from timers_ just before its task runs.
    const TimerId id = nextTimer_++;
    timers_.emplace(id, loop_.after(delay, [this, id, task = std::move(task)] {
                        drop(id);
                        task();
                    }));
}

void Network::sendRetrying(const HTTPRequest& request, Completion completion)
{
    // Completion is called only on success. Every failure is retried, and the retries never stop.
    send(request, [this, request, completion](const Answer& answer) {
        if (answer.isSuccess()) {
            if (completion)
                completion(answer);
            return;
        }
        // While the network is reachable, a failure is retried after 3 seconds. Otherwise
        // reachability is checked every second, and the retry starts once it returns.
        if (isReachable()) {
            later(seconds(3), [this, request, completion] { sendRetrying(request, completion); });
            return;
        }
        const TimerId id = nextTimer_++;
        timers_.emplace(id, loop_.every(seconds(1), [this, id, request, completion] {
                            if (!isReachable())
                                return;
                            drop(id);
                            sendRetrying(request, completion);
                        }));
    });
}

void Network::send(const HTTPRequest& request, int attempts, Completion completion)
{
    send(request, [this, request, attempts, completion](const Answer& answer) {
        if (answer.isSuccess() || attempts <= 0) {
            if (completion)
                completion(answer);
            return;
        }
        // With 2 attempts: the first failure waits 5 seconds and retries with 1, the second
        // failure waits 20 seconds and retries with 0, and a third failure is passed to
        // completion. That makes three tries.
        later(seconds(attempts == 2 ? 5 : 20), [this, request, attempts, completion] {
            send(request, attempts - 1, completion);
        });
    });
}

platform::TimerHandle Network::poll(Router::Notification::Poll poll, std::function<void(bool)> completion)
{
    // The returned handle shares this flag; setting it stops the next step and any answer still in
    // flight.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    pollStep(poll, std::move(completion), cancelled);
    return platform::TimerHandle(cancelled);
}

void Network::pollStep(Router::Notification::Poll poll, std::function<void(bool)> completion,
                       std::shared_ptr<std::atomic<bool>> cancelled)
{
    if (*cancelled)
        return;
    send(Router::Endpoint{poll}, [this, poll, completion, cancelled](const Answer& answer) {
        if (*cancelled)
            return;
        if (answer.isSuccess()) {
            // Polling continues every 3 seconds until an answer carries a strict boolean
            // "allowed".
            if (auto allowed = json::strictBool(*answer.value, "allowed")) {
                if (completion)
                    completion(*allowed);
                return;
            }
        }
        later(seconds(3), [this, poll, completion, cancelled] { pollStep(poll, completion, cancelled); });
    });
}

namespace {

Image placeholderPicture(const std::string& resourcesDir)
{
    namespace fs = std::filesystem;
    // Names are tried in order, and the first file that decodes is used.
    for (const char* name : {"image-person.png", "images/image-person.png", "image-person.jpg"}) {
        const fs::path file = fs::path(resourcesDir) / name;
        std::error_code ec;
        if (fs::exists(file, ec)) {
            Image image = cv::imread(file.string(), cv::IMREAD_COLOR);
            if (!image.empty())
                return image;
        }
    }
    // A neutral grey square keeps the screens working in a build without resources.
    return Image(128, 128, CV_8UC3, cv::Scalar(200, 200, 200));
}

} // namespace

void Network::downloadProfilePicture(std::function<void(const Image&)> completion)
{
    // A cached picture answers at once.
    if (const auto& image = session_.profileImage()) {
        if (completion)
            completion(*image);
        return;
    }
    // While a download runs, a later caller checks every second for the picture and gives up when
    // the download ends without one.
    if (profileImageDownloaderTask_ != 0) {
        if (!completion)
            return;
        const TimerId id = nextTimer_++;
        timers_.emplace(id, loop_.every(seconds(1), [this, id, completion] {
                            if (const auto& image = session_.profileImage()) {
                                const Image copy = *image;
                                drop(id);
                                completion(copy);
                            } else if (profileImageDownloaderTask_ == 0) {
                                // The download ended without a picture: the first caller is not
                                // called either, and nothing is left to wait for.
                                drop(id);
                            }
                        }));
        return;
    }
    // With no event or no student image address, the placeholder is given at once.
    if (!session_.hasEvent() || !session_.event().studentImage) {
        if (completion)
            completion(placeholderPicture(options_.resourcesDir));
        return;
    }
    startProfileDownload(std::move(completion));
}

void Network::startProfileDownload(std::function<void(const Image&)> completion)
{
    HTTPRequest request;
    request.url = session_.event().studentImage->absoluteString();
    request.method = "GET";
    // Each download gets a new number, so a callback from an older download does not clear a newer
    // one's task.
    static std::uint64_t counter = 0;
    const std::uint64_t task = ++counter;
    profileImageDownloaderTask_ = task;
    sendRaw(request, options_.maxPictureBytes, [this, task, completion](const RawAnswer& raw) {
        // A refused download ends the task; the caller is not called.
        if (raw.refused) {
            if (profileImageDownloaderTask_ == task)
                profileImageDownloaderTask_ = 0;
            log("Profile picture not downloaded: " + *raw.error);
            return; // like an answer that is not a picture: the caller is not called
        }
        if (raw.error) {
            // Tried again with the caller still waiting, and not in a tight loop while offline.
            // The download counts as running meanwhile, so that no second caller starts another.
            later(seconds(3), [this, task, completion] {
                // Another download has taken over, so this retry is dropped.
                if (profileImageDownloaderTask_ != task)
                    return;
                // If the picture came in, or the event or its image address went away, the task is
                // cleared and the request starts over through downloadProfilePicture.
                if (session_.profileImage() || !session_.hasEvent() || !session_.event().studentImage) {
                    profileImageDownloaderTask_ = 0;
                    downloadProfilePicture(completion);
                    return;
                }
                startProfileDownload(completion);
            });
            return;
        }
        // Cleared only if no newer download has replaced this one.
        if (profileImageDownloaderTask_ == task)
            profileImageDownloaderTask_ = 0;
        const std::vector<uchar> bytes(raw.body.begin(), raw.body.end());
        Image image;
        try {
            image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            image = Image();
        }
        if (image.empty())
            return; // not a picture: the caller is not called
        session_.setProfileImage(image);
        if (completion)
            completion(image);
    });
}

void Network::Que::enqueue(List which, const Router::Endpoint& endpoint, std::function<void(bool)> handler,
                           UploadKeeper::Source source)
{
    enqueue(which, network_.request(endpoint), std::move(handler), source);
}

void Network::Que::enqueue(List which, HTTPRequest request, std::function<void(bool)> handler, UploadKeeper::Source source)
{
    // Only the que list goes through the keeper when there is one. The upload is pushed once the
    // keeper hands back the kept request and its ticket, and only if this Que still exists.
    if (which == List::que && keeper_) {
        // The keeper may seal off the loop; the upload waits its turn once it is durable.
        std::weak_ptr<bool> alive = alive_;
        keeper_->keepThen(std::move(request), source,
                          [this, alive, which, handler = std::move(handler)](UploadKeeper::Ticket ticket, HTTPRequest kept) mutable {
                              if (alive.lock())
                                  push(which, Request{std::move(handler), std::move(kept), ticket});
                          });
        return;
    }
    // Ticket 0 marks a request the keeper does not track.
    push(which, Request{std::move(handler), std::move(request), 0});
}

void Network::Que::enqueueKept(HTTPRequest request, UploadKeeper::Ticket ticket, std::function<void(bool)> handler)
{
    push(List::que, Request{std::move(handler), std::move(request), ticket});
}

void Network::Que::push(List which, Request request)
{
    auto& waiting = list(which);
    waiting.push_back(std::move(request));
    // A send starts when the list was empty before this push; otherwise the request waits until an
    // earlier one completes.
    if (waiting.size() == 1)
        sendFirst(which);
}

std::string Network::Que::status(const Answer& answer)
{
    // An answer with no object or no text "status" counts as "done", so a plain success such as
    // true is accepted.
    if (answer.value && answer.value->is_object())
        if (auto text = json::plainText(*answer.value, "status"))
            return json::lowercased(*text);
    return "done";
}

bool Network::Que::accepted(const std::string& status)
{
    // Status is compared in lower case: "done", "success" or "ok".
    return status == "done" || status == "success" || status == "ok";
}

void Network::Que::sendFirst(List which)
{
    auto& waiting = list(which);
    if (waiting.empty())
        return;
    Request first = std::move(waiting.front());
    waiting.pop_front();
    // A fresh request is built from the kept one's url, headers, body and method.
    HTTPRequest fresh;
    fresh.url = first._request.url;
    fresh.headers = first._request.headers;
    fresh.body = first._request.body;
    fresh.method = first._request.method;
    network_.sendRetrying(fresh, [this, which, ticket = first.ticket, handler = std::move(first.handler)](const Answer& answer) {
        const std::string s = status(answer);
        // The keeper learns each tracked upload's outcome before the handler runs.
        if (ticket && keeper_) {
            if (accepted(s))
                keeper_->accepted(ticket);
            else
                keeper_->refused(ticket);
        }
        if (accepted(s)) {
            if (handler)
                handler(true);
        } else {
            network_.log("Status is not success: " + s);
            if (handler)
                handler(false);
        }
        // The next waiting request is sent only after this one has completed.
        if (!list(which).empty())
            sendFirst(which);
    });
}

} // namespace veyla
