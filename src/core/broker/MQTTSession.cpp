#include "broker/MQTTSession.h"

#include "broker/TlsContext.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace veyla {

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

} // namespace

std::string MQTT::Session::errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

MQTT::Session::Session(MQTT& owner, const std::string& identityPath, const std::string& trustPath)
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
    ++link_->gate->clients;
    auto destroy = [this] {
        mosquitto_destroy(mosq_);
        --link_->gate->clients;
    };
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

    int rc = mosquitto_connect_async(mosq_, c.host.c_str(), c.port, pingIntervalSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::string reason = link_->error().empty() ? errorText(rc) : link_->error();
        destroy();
        throw AppError::custom("Unable to connect to the broker at " + c.host + ":" + std::to_string(c.port) + ": " + reason);
    }
    rc = mosquitto_loop_start(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        destroy();
        throw AppError::custom("Unable to start the broker client: " + errorText(rc));
    }
}

// The library's thread can take until the keep-alive runs out to notice a stop (a TCP
// connection refused or never answered), so it is stopped and joined on a thread of its
// own: the main loop never waits for it.
MQTT::Session::~Session()
{
    std::thread([mosq = mosq_, ctx = std::move(ctx_), link = std::move(link_), established = established_,
                 onClosed = std::move(onClosed_)] {
        mosquitto_disconnect(mosq);
        // A half-made connection ends at once when its socket does; an established one
        // first sends its DISCONNECT.
        if (int fd = mosquitto_socket(mosq); fd >= 0 && !established)
            ::shutdown(fd, SHUT_RDWR);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
        --link->gate->clients;
        if (onClosed) {
            std::lock_guard lock(link->gate->mutex);
            if (link->gate->loop)
                link->gate->loop->post(onClosed);
        }
    }).detach();
}

void MQTT::Session::onConnect(mosquitto*, void* obj, int rc)
{
    self(obj)->report([rc](MQTT& m, std::uint64_t g) { m.onConnected(g, rc); });
}

void MQTT::Session::onDisconnect(mosquitto* mosq, void* obj, int rc)
{
    Link* s = self(obj);
    std::string reason;
    if (rc != 0) {
        mosquitto_disconnect(mosq); // stops the library's own reconnection
        reason = s->error().empty() ? errorText(rc) : s->error();
    }
    s->report([reason](MQTT& m, std::uint64_t g) { m.onLost(g, reason); });
}

void MQTT::Session::onSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted)
{
    bool ok = count > 0 && std::none_of(granted, granted + count, [](int q) { return q == 0x80; });
    self(obj)->report([ok, mid](MQTT& m, std::uint64_t g) {
        if (mid == m.subscribeMid_)
            m.onSubscribed(g, ok);
    });
}

void MQTT::Session::onPublish(mosquitto*, void* obj, int mid)
{
    self(obj)->report([mid](MQTT& m, std::uint64_t g) { m.onPublished(g, mid); });
}

void MQTT::Session::onMessage(mosquitto*, void* obj, const mosquitto_message* message)
{
    std::string topic = message->topic ? message->topic : "";
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    self(obj)->report([topic = std::move(topic), payload = std::move(payload)](MQTT& m, std::uint64_t g) {
        m.onMessage(g, topic, payload);
    });
}

void MQTT::Session::onLog(mosquitto*, void* obj, int level, const char* text)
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

int MQTT::Session::onVerify(int preverified, X509_STORE_CTX* store)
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

} // namespace veyla
