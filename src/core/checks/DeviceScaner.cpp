/*
 * Polls camera and microphone presence on a repeating main-loop timer; the first missing device is
 * notified once and stops the watch, and the timer cancels itself when check reports the watch
 * over.
 */
#include "checks/DeviceScaner.h"

#include "platform/DevicePresence.h"

namespace veyla {

DeviceScaner::DeviceScaner(platform::MainLoop& loop, platform::DevicePresence& devices) : loop_(loop), devices_(devices) {}

void DeviceScaner::startWatching()
{
    stopped = false;
    timer_ = loop_.every(platform::seconds(intervalSeconds), [this] {
        if (check())
            timer_.invalidate();
    });
}

bool DeviceScaner::check()
{
    if (stopped)
        return true;
    if (watchCamera && !devices_.hasCamera()) {
        notify(cameraDeactived);
        stopped = true;
    }
    // The !stopped test keeps a missing camera and a missing microphone in the same tick from
    // sending two notices.
    if (!stopped && watchMicrophone && !devices_.hasMicrophone()) {
        notify(micDeactived);
        stopped = true;
    }
    return stopped;
}

} // namespace veyla
