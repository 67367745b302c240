#pragma once

#include "platform/ScreenSource.h"

#include <memory>
#include <mutex>
#include <string>

namespace veyla::desktop {

// The root window of the X display through xcb, with a shared-memory segment (MIT-SHM) kept
// between grabs when the server offers it, else a plain GetImage. The connection is made on
// the first grab and made again after the X server went away.
class XcbScreenSource final : public platform::ScreenSource {
public:
    // `display` as for xcb_connect; empty: $DISPLAY.
    explicit XcbScreenSource(std::string display = {});
    ~XcbScreenSource() override;

    std::optional<platform::ScreenPicture> capture(std::string& error) override;

    // Whether the last grab went through shared memory.
    bool usedSharedMemory() const { return usedShm_; }

private:
    struct Connection;
    bool connect(std::string& error);

    std::string display_;
    std::mutex mutex_; // grabs come from the main loop and from background composition
    std::unique_ptr<Connection> connection_;
    bool usedShm_ = false;
};

} // namespace veyla::desktop
