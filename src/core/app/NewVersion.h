#pragma once

#include "model/JsonReaders.h"
#include "network/Router.h"

#include <cstdint>
#include <optional>
#include <string>

namespace veyla {

// A newer client release that the version check found: offered by the update notice.
struct NewVersion {
    std::int64_t version = 0;
    std::string link;

    // The release named by a version-check answer: "version" reads as an integer above this
    // client's release number and "link" is non-empty text. Any other answer lets the launch go on.
    static std::optional<NewVersion> fromAnswer(const Json& answer);

    // The endpoints of the check; quiz links whose event code reads as 3 use the older one.
    static constexpr Router::ClientCheck endpoint = Router::ClientCheck::macVersion2;
    static constexpr Router::ClientCheck olderEndpoint = Router::ClientCheck::macVersion;
};

} // namespace veyla
