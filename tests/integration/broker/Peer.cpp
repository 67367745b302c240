/*
 * Runs a second MQTT client against the test broker, connecting over TLS with client certificates
 * and MQTT 3.1.1. libmosquitto's own network thread, started after connect, delivers messages and
 * subscription acknowledgements; each callback copies what it needs and posts it to the main loop,
 * so `received` and the subscription count change only there.
 */
#include "Peer.h"

#include "broker/MQTT.h"
#include "broker/TlsContext.h"

#include <mosquitto.h>

#include <stdexcept>

namespace veyla::test {

Peer::Peer(platform::MainLoop& loop, const std::filesystem::path& certs, int port, const std::string& clientId) : loop_(loop)
{
    mosquitto_lib_init();
    ctx_ = TlsContext::build((certs / "Certificate.p12").string(), (certs / "Amazon-root-CA-1.pem").string(),
                             MQTT::certificatePassphrase, "127.0.0.1");
    // A clean session, with `this` as user data so the static callbacks reach this Peer.
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, ctx_.get());
    // Keeps libmosquitto from adding its own default settings to the supplied TLS context.
    mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
        auto* self = static_cast<Peer*>(obj);
        // The message struct belongs to the library and lives only for this call, so topic and
        // payload are copied into strings before being posted.
        std::string topic = m->topic, payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
        self->loop_.post([self, topic, payload] { self->received.emplace_back(topic, payload); });
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* obj, int, int, const int*) {
        auto* self = static_cast<Peer*>(obj);
        self->loop_.post([self] { ++self->subscribed_; });
    });
    if (int rc = mosquitto_connect(mosq_, "127.0.0.1", port, 60); rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("peer cannot connect: ") + mosquitto_strerror(rc));
    mosquitto_loop_start(mosq_);
}

Peer::~Peer()
{
    mosquitto_disconnect(mosq_);
    // Waits for the network thread to finish after the disconnect, before the client is destroyed.
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Peer::subscribe(const std::string& topic)
{
    // QoS 1; the broker's acknowledgement later raises subscribed_ through the callback.
    mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1);
}

void Peer::publish(const std::string& topic, const std::string& payload)
{
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
}

} // namespace veyla::test
