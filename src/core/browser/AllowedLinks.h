#pragma once

#include "model/Url.h"

#include <optional>
#include <string>
#include <vector>

namespace veyla::browser {

// One row of the allowed-websites window: "link <index>: <name>".
struct AllowedLink {
    std::string name;
    Url link;
    int index = 0;
};

// The rows of the allowed-websites window: "Exam Link" (index 1) when the event has an exam
// address, then each public entry as written (with its "*"), opened at its address without
// the "*" (an entry that leaves no host is left out). The numbering of the entries continues after the exam link for sessions started
// from a link and starts at 1 otherwise.
std::vector<AllowedLink> allowedLinks(const std::optional<Url>& examAddress, const std::vector<Url>& publicEntries,
                                      bool startedFromLink);

} // namespace veyla::browser
