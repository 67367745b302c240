#include "app/NewVersion.h"

#include "storage/GlobalConstants.h"

namespace veyla {

std::optional<NewVersion> NewVersion::fromAnswer(const Json& answer)
{
    auto version = json::lenientInt(answer, "version");
    auto link = json::plainText(answer, "link");
    // An empty link offers nothing to download, so it names no release.
    if (!version || !link || link->empty() || *version <= GlobalConstants::releaseNumber)
        return std::nullopt;
    return NewVersion{*version, *link};
}

} // namespace veyla
