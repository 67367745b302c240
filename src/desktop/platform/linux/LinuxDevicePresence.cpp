/*
 * Reports a camera when its input path passes a file check, and a microphone when a PulseAudio
 * stream on the configured server can be opened and closed again.
 */
#include "linux/LinuxDevicePresence.h"

#include "linux/PulseMicrophone.h"

#include <system_error>

namespace veyla::desktop {

bool LinuxDevicePresence::hasCamera()
{
    std::error_code ec;
    if (camera_.kind == FFmpegCamera::Input::Kind::file)
        return std::filesystem::is_regular_file(camera_.path, ec);
    return std::filesystem::exists(camera_.path, ec);
}

bool LinuxDevicePresence::hasMicrophone()
{
    PulseMicrophone probe(PulseMicrophone::Options{pulseServer_, {}, {}});
    std::string error;
    return probe.open(error) == platform::MicrophoneSource::OpenResult::opened;
}

} // namespace veyla::desktop
