#pragma once

#include <string>

namespace veyla::platform {

// Plays one of the client's named sounds ("submit", "5min_alert", "beep_sound") without
// waiting for it to finish.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const std::string& name) = 0;
};

} // namespace veyla::platform
