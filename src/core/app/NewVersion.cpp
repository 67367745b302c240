#include "app/NewVersion.h"

#include "storage/GlobalConstants.h"

namespace veyla {

std::optional<NewVersion> NewVersion::fromAnswer(const Json& answer)
{
    auto version = json::lenientInt(answer, "version");
    auto link = json::plainText(answer, "link");
    if (!version || !link || *version <= GlobalConstants::releaseNumber)
        return std::nullopt;
    return NewVersion{*version, *link};
}

} // namespace veyla
