// The student's presence on the event's online topic while the exam runs.
#include "broker/MQTT.h"

#include "broker/CameraState.h"
#include "broker/CompanionState.h"
#include "model/ExamState.h"

namespace veyla {

bool MQTT::cameraIsOn() const
{
    const CameraState* camera = dependencies_.camera;
    // A missing camera dependency counts as off; otherwise capture already running or the ability
    // to switch on counts as on.
    return camera && (camera->isCaptureRunning() || camera->canOn());
}

void MQTT::publishOnline()
{
    // Each call cancels the pending timer and starts a new round, so callbacks from earlier rounds
    // see a stale run number and do nothing.
    presenceTimer_.invalidate();
    const std::uint64_t run = ++presenceRun_;
    auto examRunning = [this] { return dependencies_.exam && dependencies_.exam->isRunning(); };
    if (!examRunning())
        return;
    if (!isConnected_) {
        // While disconnected it polls every second, stops once the exam ends, and publishes as
        // soon as the connection is back.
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
        // The completion is dropped if this MQTT has been destroyed or a newer round has started
        // since.
        if (!alive.lock() || run != presenceRun_)
            return;
        if (error) {
            log(std::string("Error while publish online: ") + error->what());
            // After a failure it waits each second until the internet is reachable, then retries 2
            // seconds later.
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
        // With the camera on, the next report follows 9 seconds after this one is acknowledged.
        presenceTimer_ = loop_.after(platform::seconds(9), [this] { publishOnline(); });
        return;
    }
    presenceWaited_ = 0;
    // With the camera off it checks every 0.5 s and reports as soon as the camera comes on, or
    // after 18 ticks (9 s) at most.
    presenceTimer_ = loop_.every(platform::seconds(0.5), [this] {
        presenceWaited_ += 0.5;
        if (cameraIsOn() || presenceWaited_ >= 9)
            publishOnline();
    });
}

} // namespace veyla
