/*
 * Sends one MQTT message over TLS with a new client for each call. It sets the certificates,
 * connects and publishes with QoS 1. It then runs the client's network loop until the publish
 * callback sees the message id acknowledged or 10 seconds pass. The per-call State lives on the
 * stack and reaches the callback as the client's user data.
 */
#include "Publisher.h"

#include <mosquitto.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace veyla::devserver {

std::string publish(const BrokerSettings& broker, const std::string& topic, const std::string& payload)
{
    static std::once_flag once;
    // Library setup runs once per process, even when several request threads publish at once.
    std::call_once(once, [] { mosquitto_lib_init(); });
    struct State {
        int mid = -1;
        bool acknowledged = false;
    } state;
    // Clean session and no client id, so the library makes one up for each connection; the deleter
    // destroys the client on every return path.
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> client(mosquitto_new(nullptr, true, &state), mosquitto_destroy);
    if (!client)
        return "cannot make a broker client";
    auto failed = [](const char* what, int rc) { return std::string(what) + ": " + mosquitto_strerror(rc); };
    // The identity file is passed as both the certificate file and the key file, so it must hold
    // both in PEM.
    int rc = mosquitto_tls_set(client.get(), broker.caFile.c_str(), nullptr, broker.identity.c_str(), broker.identity.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return failed("the broker's certificates cannot be used", rc);
    mosquitto_publish_callback_set(client.get(), [](mosquitto*, void* data, int mid) {
        auto* s = static_cast<State*>(data);
        if (mid == s->mid)
            s->acknowledged = true;
    });
    rc = mosquitto_connect(client.get(), broker.host.c_str(), broker.port, 30);
    if (rc != MOSQ_ERR_SUCCESS)
        return failed("cannot connect to the broker", rc);
    // Published with QoS 1 and not retained. state.mid receives the message id that the callback
    // compares against.
    rc = mosquitto_publish(client.get(), &state.mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS)
        return failed("cannot publish", rc);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.acknowledged && std::chrono::steady_clock::now() < deadline) {
        // Each turn waits up to 100 ms for network activity, so the deadline is checked about ten
        // times a second.
        rc = mosquitto_loop(client.get(), 100, 1);
        if (rc != MOSQ_ERR_SUCCESS)
            return failed("the broker connection failed", rc);
    }
    mosquitto_disconnect(client.get());
    return state.acknowledged ? std::string() : "the broker did not acknowledge the message within 10 seconds";
}

} // namespace veyla::devserver
