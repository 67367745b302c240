#pragma once

#include "model/Observable.h"
#include "platform/MainLoop.h"

namespace veyla {

namespace platform {
class DevicePresence;
}

// Watches during the exam that the camera and microphone the checks found are still there,
// every 5 s once started, and tells its observers once when one went away.
class DeviceScaner : public Observable<int> {
public:
    enum Status { cameraDeactived = 0, micDeactived = 1 };
    static constexpr double intervalSeconds = 5;

    DeviceScaner(platform::MainLoop& loop, platform::DevicePresence& devices);

    bool watchCamera = false;
    bool watchMicrophone = false; // set when the microphone test passed
    bool stopped = true;

    // Clears stopped and checks every 5 s until a check stops the watch.
    void startWatching();
    // One check; true when the watch is over.
    bool check();

private:
    platform::MainLoop& loop_;
    platform::DevicePresence& devices_;
    platform::TimerHandle timer_;
};

} // namespace veyla
