#include "broker/MQTT.h"

#include "broker/CameraState.h"
#include "broker/CompanionState.h"
#include "broker/ExamState.h"
#include "broker/TlsContext.h"
#include "model/Response.h"
#include "platform/BuildConfig.h"
#include "platform/Reachability.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

namespace veyla {

namespace {

constexpr const char* kIdentityFile = "Certificate.p12";
constexpr const char* kTrustFile = "Amazon-root-CA-1.pem";
constexpr double kMaxRetryDelaySeconds = 30;

std::string errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

} // namespace

std::string MQTT::Configuration::defaultHost()
{
    return platform::BuildConfig::brokerHost();
}

std::string MQTT::Configuration::defaultCertificateFolder()
{
    return platform::BuildConfig::resourcesFolder().string();
}

// What the library's thread may touch: the way to the main loop (closed when the channel is
// destroyed), the session's generation and the last error the library logged. It lives until
// the library's client is destroyed, which may be after the session has been dropped.
struct MQTT::Link {
    std::shared_ptr<Gate> gate;
    std::weak_ptr<int> alive;
    MQTT* owner = nullptr;
    std::uint64_t generation = 0;
    mutable std::mutex errorMutex; // guards lastError
    std::string lastError;

    template <typename F>
    void report(F&& f)
    {
        std::lock_guard lock(gate->mutex);
        if (!gate->loop)
            return;
        gate->loop->post([alive = alive, owner = owner, generation = generation, f = std::forward<F>(f)]() {
            if (alive.lock())
                f(*owner, generation);
        });
    }

    void setError(const std::string& text)
    {
        std::lock_guard lock(errorMutex);
        lastError = text;
    }

    std::string error() const
    {
        std::lock_guard lock(errorMutex);
        return lastError;
    }
};

// One connection attempt and, when it succeeds, the connection: the library client with its
// network thread. Everything the thread reports is posted to the main loop tagged with the
// session's generation, so reports of a session already dropped are ignored there.
class MQTT::Session {
public:
    Session(MQTT& owner, const std::string& identityPath, const std::string& trustPath)
        : link_(std::make_shared<Link>())
    {
        static LibraryInit init;
        link_->gate = owner.gate_;
        link_->alive = owner.alive_;
        link_->owner = &owner;
        link_->generation = owner.generation_;
        const auto& c = owner.configuration_;
        ctx_ = TlsContext::build(identityPath, trustPath, certificatePassphrase, c.host);

        // The library reports a refused broker certificate only in its log; hear it here.
        SSL_CTX_set_app_data(ctx_.get(), link_.get());
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, &Session::onVerify);

        mosq_ = mosquitto_new(owner.clientIdentifier().c_str(), true, link_.get());
        if (!mosq_)
            throw AppError::custom("Unable to create the broker client: " + errorText(MOSQ_ERR_ERRNO));
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, ctx_.get());
        mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        // The channel reconnects by itself after checking the route; the library must not.
        mosquitto_reconnect_delay_set(mosq_, 3600, 3600, false);
        mosquitto_connect_callback_set(mosq_, &Session::onConnect);
        mosquitto_disconnect_callback_set(mosq_, &Session::onDisconnect);
        mosquitto_subscribe_callback_set(mosq_, &Session::onSubscribe);
        mosquitto_publish_callback_set(mosq_, &Session::onPublish);
        mosquitto_message_callback_set(mosq_, &Session::onMessage);
        mosquitto_log_callback_set(mosq_, &Session::onLog);

        int rc = mosquitto_connect_async(mosq_, c.host.c_str(), c.port, keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::string reason = link_->error().empty() ? errorText(rc) : link_->error();
            mosquitto_destroy(mosq_);
            throw AppError::custom("Unable to connect to the broker at " + c.host + ":" + std::to_string(c.port) + ": " + reason);
        }
        rc = mosquitto_loop_start(mosq_);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(mosq_);
            throw AppError::custom("Unable to start the broker client: " + errorText(rc));
        }
    }

    // The library's thread can take until the keep-alive runs out to notice a stop (a TCP
    // connection refused or never answered), so it is stopped and joined on a thread of its
    // own: the main loop never waits for it.
    ~Session()
    {
        std::thread([mosq = mosq_, ctx = std::move(ctx_), link = std::move(link_), established = established_] {
            mosquitto_disconnect(mosq);
            // A half-made connection ends at once when its socket does; an established one
            // first sends its DISCONNECT.
            if (int fd = mosquitto_socket(mosq); fd >= 0 && !established)
                ::shutdown(fd, SHUT_RDWR);
            mosquitto_loop_stop(mosq, false);
            mosquitto_destroy(mosq);
        }).detach();
    }

    mosquitto* client() const { return mosq_; }
    void setEstablished() { established_ = true; }

private:
    static Link* self(void* obj) { return static_cast<Link*>(obj); }

    static void onConnect(mosquitto*, void* obj, int rc)
    {
        self(obj)->report([rc](MQTT& m, std::uint64_t g) { m.onConnected(g, rc); });
    }

    static void onDisconnect(mosquitto* mosq, void* obj, int rc)
    {
        Link* s = self(obj);
        std::string reason;
        if (rc != 0) {
            mosquitto_disconnect(mosq); // stops the library's own reconnection
            reason = s->error().empty() ? errorText(rc) : s->error();
        }
        s->report([reason](MQTT& m, std::uint64_t g) { m.onLost(g, reason); });
    }

    static void onSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted)
    {
        bool ok = count > 0 && std::none_of(granted, granted + count, [](int q) { return q == 0x80; });
        self(obj)->report([ok, mid](MQTT& m, std::uint64_t g) {
            if (mid == m.subscribeMid_)
                m.onSubscribed(g, ok);
        });
    }

    static void onPublish(mosquitto*, void* obj, int mid)
    {
        self(obj)->report([mid](MQTT& m, std::uint64_t g) { m.onPublished(g, mid); });
    }

    static void onMessage(mosquitto*, void* obj, const mosquitto_message* message)
    {
        std::string topic = message->topic ? message->topic : "";
        std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        self(obj)->report([topic = std::move(topic), payload = std::move(payload)](MQTT& m, std::uint64_t g) {
            m.onMessage(g, topic, payload);
        });
    }

    static void onLog(mosquitto*, void* obj, int level, const char* text)
    {
        if (level != MOSQ_LOG_ERR || !text)
            return;
        Link* s = self(obj);
        s->setError(text);
        // Some failures (a TLS error during the handshake) end the library's thread without
        // a disconnect report; an error while connecting ends the attempt.
        s->report([reason = std::string(text)](MQTT& m, std::uint64_t g) {
            if (m.isConnectingInProgress_)
                m.onLost(g, reason);
        });
    }

    static int onVerify(int preverified, X509_STORE_CTX* store)
    {
        if (preverified)
            return 1;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* s = ssl ? static_cast<Link*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
        if (s) {
            std::string reason = std::string("certificate verify failed: ") +
                                 X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            s->setError(reason);
            s->report([reason](MQTT& m, std::uint64_t g) {
                if (m.isConnectingInProgress_)
                    m.onLost(g, reason);
            });
        }
        return 0;
    }

    std::shared_ptr<Link> link_;
    std::shared_ptr<ssl_ctx_st> ctx_; // outlives the client, which only borrows it
    mosquitto* mosq_ = nullptr;
    bool established_ = false; // the broker accepted the connection
};

MQTT::MQTT(platform::MainLoop& loop, Configuration configuration, Dependencies dependencies)
    : loop_(loop), configuration_(std::move(configuration)), dependencies_(std::move(dependencies)),
      gate_(std::make_shared<Gate>())
{
    gate_->loop = &loop_;
    if (!dependencies_.isInternetReachable)
        dependencies_.isInternetReachable = [] { return platform::isInternetReachable(); };
}

MQTT::~MQTT()
{
    {
        std::lock_guard lock(gate_->mutex);
        gate_->loop = nullptr;
    }
    alive_.reset();
    connectTimer_.invalidate();
    subscribeTimer_.invalidate();
    reachabilityTimer_.invalidate();
    presenceTimer_.invalidate();
    pendingPublishes_.clear();
    session_.reset();
}

std::optional<MQTT::EventIdentity> MQTT::identityOf(const Response& response)
{
    if (!response.hasEvent())
        return std::nullopt;
    const auto& e = response.event();
    return EventIdentity{e.studentCode, e.studentName, e.eventCode, e.mobile};
}

std::string MQTT::clientIdentifier() const
{
    return std::to_string(configuration_.studentId) + "publisher";
}

std::string MQTT::topicName(Topic topic) const
{
    const std::string student = std::to_string(configuration_.studentId);
    switch (topic) {
    case Topic::home: return configuration_.eventId;
    case Topic::sub: return configuration_.eventId + "/" + student;
    case Topic::mobileFlag: return configuration_.eventId + "/mobile_flag/" + student;
    }
    return {};
}

std::string MQTT::topicName(Publisher publisher) const
{
    switch (publisher) {
    case Publisher::online: return configuration_.eventId + "/online";
    case Publisher::mobileOnline: return configuration_.eventId + "/mobile/" + std::to_string(configuration_.studentId);
    }
    return {};
}

MQTT::Message MQTT::parseMessage(std::string_view payload, std::string_view topic) const
{
    return Message::parse(payload, topic == topicName(Topic::mobileFlag));
}

void MQTT::log(const std::string& line) const
{
    if (dependencies_.log)
        dependencies_.log(line);
    else
        std::cout << line << std::endl;
}

// --- connection -------------------------------------------------------------------------

void MQTT::connect(Completion completion)
{
    const EventIdentity identity = dependencies_.currentEvent ? dependencies_.currentEvent().value_or(EventIdentity{}) : EventIdentity{};
    configuration_.studentId = identity.studentCode;
    configuration_.studentName = identity.studentName;
    configuration_.eventId = identity.eventCode;
    companionAllowed_ = identity.mobile;

    if (isConnected_) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    if (isConnectingInProgress_)
        return;

    isConnectingInProgress_ = true;
    reachabilityTimer_.invalidate();
    pendingConnect_ = std::move(completion);

    namespace fs = std::filesystem;
    const fs::path folder(configuration_.certificateFolder);
    std::error_code ec;
    if (!fs::is_regular_file(folder / kIdentityFile, ec) || !fs::is_regular_file(folder / kTrustFile, ec)) {
        failAttempt(AppError::custom("Unable to locate certificates!"));
        return;
    }

    ++generation_;
    try {
        session_ = std::make_unique<Session>(*this, (folder / kIdentityFile).string(), (folder / kTrustFile).string());
    } catch (const AppError& e) {
        failAttempt(e);
        return;
    }
    const auto generation = generation_;
    connectTimer_ = loop_.after(platform::seconds(connectTimeoutSeconds), [this, generation] {
        if (generation == generation_ && isConnectingInProgress_)
            failAttempt(AppError::custom("Unable to connect to the broker at " + configuration_.host + ":" +
                                         std::to_string(configuration_.port) + ": timed out"));
    });
}

void MQTT::failAttempt(const AppError& error)
{
    connectTimer_.invalidate();
    dropSession(error.what());
    isConnectingInProgress_ = false;
    if (auto completion = std::exchange(pendingConnect_, nullptr))
        completion(error);
    // An attempt made by the channel itself, after a lost connection, keeps trying: the
    // broker may come back later than the route does.
    if (reconnectWanted_ && !isConnected_ && !isConnectingInProgress_) {
        retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelaySeconds);
        waitForRouteThenReconnect();
    }
}

void MQTT::onConnected(std::uint64_t generation, int result)
{
    if (generation != generation_ || !isConnectingInProgress_ || !session_)
        return;
    if (result != 0) {
        failAttempt(AppError::custom("The broker at " + configuration_.host + ":" + std::to_string(configuration_.port) +
                                     " refused the connection: " + mosquitto_connack_string(result)));
        return;
    }
    connectTimer_.invalidate();
    session_->setEstablished();
    isConnected_ = true;
    isConnectingInProgress_ = false;
    retryDelay_ = 1;

    subscribed_ = {topicName(Topic::home), topicName(Topic::sub)};
    if (companionAllowed_)
        subscribed_.push_back(topicName(Topic::mobileFlag));
    std::vector<char*> topics;
    for (auto& t : subscribed_)
        topics.push_back(t.data());
    int mid = 0;
    int rc = mosquitto_subscribe_multiple(session_->client(), &mid, static_cast<int>(topics.size()), topics.data(), 1, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        log("Unable to subscribe topics `" + errorText(rc) + "`");
        if (auto completion = std::exchange(pendingConnect_, nullptr))
            completion(std::nullopt);
        return;
    }
    subscribeMid_ = mid;
    subscribeTimer_ = loop_.after(platform::seconds(operationTimeoutSeconds), [this, generation] {
        if (generation == generation_ && subscribeMid_ >= 0) {
            log("Unable to subscribe topics `timed out`");
            onSubscribed(generation, false);
        }
    });
}

void MQTT::onSubscribed(std::uint64_t generation, bool granted)
{
    if (generation != generation_ || subscribeMid_ < 0)
        return;
    subscribeMid_ = -1;
    subscribeTimer_.invalidate();
    if (granted)
        listening_ = true;
    else
        log("Unable to subscribe topics `the broker refused the subscription`");
    if (auto completion = std::exchange(pendingConnect_, nullptr))
        completion(std::nullopt);
}

void MQTT::onLost(std::uint64_t generation, const std::string& reason)
{
    if (generation != generation_ || !session_)
        return;
    if (isConnectingInProgress_) {
        failAttempt(AppError::custom("Unable to connect to the broker at " + configuration_.host + ":" +
                                     std::to_string(configuration_.port) + ": " +
                                     (reason.empty() ? std::string("connection closed") : reason)));
        return;
    }
    const bool subscribing = subscribeMid_ >= 0;
    dropSession("Connection to the broker lost");
    isConnected_ = false;
    if (subscribing) {
        if (auto completion = std::exchange(pendingConnect_, nullptr))
            completion(std::nullopt);
    }
    reconnectWanted_ = true;
    retryDelay_ = 1;
    waitForRouteThenReconnect();
}

void MQTT::dropSession(const std::string& reasonForPending)
{
    ++generation_;
    session_.reset();
    listening_ = false;
    subscribeMid_ = -1;
    subscribeTimer_.invalidate();
    auto pending = std::exchange(pendingPublishes_, {});
    for (auto& [mid, completion] : pending)
        if (completion)
            completion(AppError::custom(reasonForPending));
}

void MQTT::waitForRouteThenReconnect()
{
    auto ticks = std::make_shared<int>(0);
    reachabilityTimer_ = loop_.every(platform::seconds(1), [this, ticks] {
        if (++*ticks < retryDelay_ || !dependencies_.isInternetReachable())
            return;
        reachabilityTimer_.invalidate();
        connect();
    });
}

void MQTT::disconnect(Completion completion)
{
    reconnectWanted_ = false;
    reachabilityTimer_.invalidate();
    connectTimer_.invalidate();
    configuration_.studentId = 0;
    configuration_.studentName.clear();
    configuration_.eventId.clear();

    // An attempt still under way ends here; its caller hears of it rather than waiting forever.
    const bool wasConnecting = isConnectingInProgress_;
    dropSession("Disconnected from the broker");
    isConnected_ = false;
    isConnectingInProgress_ = false;
    if (wasConnecting) {
        if (auto pending = std::exchange(pendingConnect_, nullptr))
            pending(AppError::custom("Disconnected from the broker"));
    } else {
        pendingConnect_ = nullptr;
    }
    loop_.post([alive = std::weak_ptr<int>(alive_), completion = std::move(completion)] {
        if (alive.lock() && completion)
            completion(std::nullopt);
    });
}

// --- publishing -------------------------------------------------------------------------

void MQTT::publish(const Json& json, Publisher publisher, Completion completion)
{
    std::string text;
    try {
        if (!json.is_object())
            throw AppError::custom("Invalid json publisher");
        text = json.dump();
    } catch (const std::exception&) {
        if (completion)
            completion(AppError::custom("Invalid json publisher"));
        return;
    }
    publish(text, publisher, std::move(completion));
}

void MQTT::publish(const std::string& text, Publisher publisher, Completion completion)
{
    if (!session_ || !isConnected_) {
        if (completion)
            completion(AppError::custom("MQTT client is null"));
        return;
    }
    const std::string topic = topicName(publisher);
    int mid = 0;
    int rc = mosquitto_publish(session_->client(), &mid, topic.c_str(), static_cast<int>(text.size()), text.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (completion)
            completion(AppError::custom(errorText(rc)));
        return;
    }
    pendingPublishes_.emplace_back(mid, std::move(completion));
}

void MQTT::onPublished(std::uint64_t generation, int mid)
{
    if (generation != generation_)
        return;
    auto it = std::find_if(pendingPublishes_.begin(), pendingPublishes_.end(), [mid](const auto& p) { return p.first == mid; });
    if (it == pendingPublishes_.end())
        return;
    Completion completion = std::move(it->second);
    pendingPublishes_.erase(it);
    if (completion)
        completion(std::nullopt);
}

// --- receiving --------------------------------------------------------------------------

void MQTT::onMessage(std::uint64_t generation, const std::string& topicName, const std::string& payload)
{
    if (generation != generation_ || !listening_)
        return;
    static constexpr Topic order[] = {Topic::home, Topic::sub, Topic::mobileFlag};
    std::optional<Topic> topic;
    for (std::size_t i = 0; i < subscribed_.size() && i < std::size(order); ++i)
        if (subscribed_[i] == topicName)
            topic = order[i];
    if (!topic)
        return;
    const std::string text = utf8Text(payload);

    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    for (auto& o : observers)
        loop_.post([o, topic = *topic, text] {
            if (!o.object.expired())
                o.handler(topic, text);
        });
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [](const Observer& o) { return o.object.expired(); });
}

void MQTT::addObserver(const Owner& owner, Handler handler)
{
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [&](const Observer& o) { return !o.object.owner_before(owner) && !owner.owner_before(o.object); });
    observers_.push_back(Observer{owner, std::move(handler)});
}

void MQTT::removeObserver(const Owner& owner)
{
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [&](const Observer& o) { return !o.object.owner_before(owner) && !owner.owner_before(o.object); });
}

// --- presence ---------------------------------------------------------------------------

bool MQTT::cameraIsOn() const
{
    const CameraState* camera = dependencies_.camera;
    return camera && (camera->isCaptureRunning() || camera->canOn());
}

void MQTT::publishOnline()
{
    presenceTimer_.invalidate();
    const std::uint64_t run = ++presenceRun_;
    auto examRunning = [this] { return dependencies_.exam && dependencies_.exam->isRunning(); };
    if (!examRunning())
        return;
    if (!isConnected_) {
        presenceTimer_ = loop_.every(platform::seconds(1), [this, examRunning] {
            if (!examRunning())
                presenceTimer_.invalidate();
            else if (isConnected_)
                publishOnline();
        });
        return;
    }
    const bool camera = cameraIsOn();
    const bool mobile = dependencies_.companion && dependencies_.companion->isOnline();
    Json message{{"name", configuration_.studentName},
                 {"stId", std::to_string(configuration_.studentId)},
                 {"camera", camera},
                 {"mobile", mobile}};
    publish(message, Publisher::online, [this, run, camera, alive = std::weak_ptr<int>(alive_)](const std::optional<AppError>& error) {
        if (!alive.lock() || run != presenceRun_)
            return;
        if (error) {
            log(std::string("Error while publish online: ") + error->what());
            presenceTimer_ = loop_.every(platform::seconds(1), [this, run] {
                if (run != presenceRun_ || !dependencies_.isInternetReachable())
                    return;
                presenceTimer_ = loop_.after(platform::seconds(2), [this] { publishOnline(); });
            });
            return;
        }
        scheduleNextPresence(camera);
    });
}

void MQTT::scheduleNextPresence(bool cameraWasOn)
{
    if (cameraWasOn) {
        presenceTimer_ = loop_.after(platform::seconds(9), [this] { publishOnline(); });
        return;
    }
    presenceWaited_ = 0;
    presenceTimer_ = loop_.every(platform::seconds(0.5), [this] {
        presenceWaited_ += 0.5;
        if (cameraIsOn() || presenceWaited_ >= 9)
            publishOnline();
    });
}

} // namespace veyla
