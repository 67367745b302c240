#pragma once

#include "broker/MQTT.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace veyla {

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
    // Starts connecting; throws AppError when the client cannot be made or started.
    Session(MQTT& owner, const std::string& identityPath, const std::string& trustPath);
    // Stops and destroys the client on a thread of its own; `onClosed` is posted afterwards.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    mosquitto* client() const { return mosq_; }
    void setEstablished() { established_ = true; }
    // Runs on the main loop once the client is destroyed (not at all when the channel is gone).
    void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    // The library's error code as text.
    static std::string errorText(int rc);

private:
    static Link* self(void* obj) { return static_cast<Link*>(obj); }
    static void onConnect(mosquitto*, void* obj, int rc);
    static void onDisconnect(mosquitto* mosq, void* obj, int rc);
    static void onSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted);
    static void onPublish(mosquitto*, void* obj, int mid);
    static void onMessage(mosquitto*, void* obj, const mosquitto_message* message);
    static void onLog(mosquitto*, void* obj, int level, const char* text);
    static int onVerify(int preverified, x509_store_ctx_st* store);

    std::shared_ptr<Link> link_;
    std::shared_ptr<ssl_ctx_st> ctx_; // outlives the client, which only borrows it
    mosquitto* mosq_ = nullptr;
    bool established_ = false; // the broker accepted the connection
    std::function<void()> onClosed_;
};

} // namespace veyla
