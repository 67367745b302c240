#pragma once

#include "broker/MQTT.h"
#include "model/AppError.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorWindow.h"
#include "platform/MainLoop.h"

#include <functional>
#include <optional>
#include <string>

namespace veyla {

// Follows the companion phone during the exam: a 70-second silence brings the pairing window
// back, minimized and dark periods become report rows and alerts to the instructor, and the
// instructor's stream switch starts or stops the camera and screen streams. Main loop only.
class Monitor::Mobile {
public:
    // The broker as this monitor uses it; MQTTChannel is the real one.
    class Channel {
    public:
        virtual ~Channel() = default;
        virtual bool isConnected() const = 0;
        virtual void publish(const Json& json, MQTT::Publisher publisher, std::function<void(const std::optional<AppError>&)> done) = 0;
    };
    class MQTTChannel final : public Channel {
    public:
        explicit MQTTChannel(MQTT& mqtt) : mqtt_(mqtt) {}
        bool isConnected() const override { return mqtt_.isConnected(); }
        void publish(const Json& json, MQTT::Publisher publisher, std::function<void(const std::optional<AppError>&)> done) override
        {
            mqtt_.publish(json, publisher, std::move(done));
        }

    private:
        MQTT& mqtt_;
    };

    static constexpr int silenceSeconds = 70;

    Mobile(Context& context, Channel& channel, MonitorWindow& window, Camera& camera, Screen& screen);
    ~Mobile();
    Mobile(const Mobile&) = delete;
    Mobile& operator=(const Mobile&) = delete;

    bool isStreaming = false;
    platform::TimerHandle timer;
    bool isOnline = false;
    int mobileCheatAttempt = 0;
    bool appMinimized = false;
    std::optional<platform::Clock::WallTime> appMinimizedStartTime;
    bool isDark = false;
    std::optional<platform::Clock::WallTime> isDarkStartTime;
    int currentSession = 0;

    // The companion's messages, handed over while the exam runs.
    void mobileOn();
    void setAppMinimized(bool value);
    void setDarkMode(bool value);
    // The instructor's stream switch.
    void stream(bool value);

    // The control message to the phone (only when the event allows a companion device).
    void sendControl(bool endExam);
    // Composes the companion split, then the screen's (Monitor::Screen::stopAndCompose).
    void stopAndCompose(std::function<void()> completion);

private:
    void silenceCheck();
    void period(bool value, std::optional<platform::Clock::WallTime>& start, int warning, const char* message, const char* description);
    void alert(const char* message);

    Context& context_;
    Channel& channel_;
    MonitorWindow& window_;
    Camera& camera_;
    Screen& screen_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
