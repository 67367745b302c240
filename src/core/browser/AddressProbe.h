#pragma once

#include "browser/CookieJar.h"
#include "browser/NavigationPolicy.h"
#include "model/Url.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veyla {
class Network;
}

namespace veyla::browser {

// The address field's submit: the typed text becomes an address, the allow rule decides
// before any request leaves the machine, then a HEAD request (the browser's user agent and
// the student's cookies) tells whether the tab shows the address or also downloads it.
// A newer submit replaces the running probe; its late answer is dropped.
class AddressProbe {
public:
    struct Outcome {
        enum class Kind { nothing, denied, show, showAndDownload } kind = Kind::nothing;
        std::optional<Url> address;
    };
    using Completion = std::function<void(const Outcome&)>;

    AddressProbe(Network& network, const NavigationPolicy& policy, const CookieJar* cookies);

    // Completes on the main loop: at once for nothing and denied, after the HEAD reply else.
    void submit(std::string_view typed, Completion completion);
    void cancel() { ++generation_; }

private:
    Network& network_;
    const NavigationPolicy& policy_;
    const CookieJar* cookies_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla::browser
