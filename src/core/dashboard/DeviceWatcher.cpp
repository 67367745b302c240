#include "dashboard/DeviceWatcher.h"

namespace veyla {

DeviceWatcher::DeviceWatcher(platform::MainLoop& loop, platform::DevicePresence& presence) : loop_(loop), presence_(presence) {}

void DeviceWatcher::start(bool camera, bool microphone, std::function<void(Device)> gone)
{
    camera_ = camera;
    microphone_ = microphone;
    gone_ = std::move(gone);
    if (!camera_ && !microphone_)
        return;
    timer_ = loop_.every(platform::seconds(intervalSeconds), [this] { tick(); });
}

void DeviceWatcher::stop()
{
    timer_.invalidate();
}

void DeviceWatcher::tick()
{
    // A kind is watched until it is reported: the exam ends on the first report anyway, and a
    // second one would end it twice.
    if (microphone_ && !presence_.hasMicrophone()) {
        microphone_ = false;
        if (gone_)
            gone_(Device::microphone);
    }
    if (camera_ && !presence_.hasCamera()) {
        camera_ = false;
        if (gone_)
            gone_(Device::camera);
    }
    if (!camera_ && !microphone_)
        timer_.invalidate();
}

} // namespace veyla
