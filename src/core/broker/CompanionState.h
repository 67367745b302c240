#pragma once

namespace veyla {

// Whether the companion phone is heard from, as the companion monitor sees it. Read on the main loop.
class CompanionState {
public:
    virtual ~CompanionState() = default;
    virtual bool isOnline() const = 0;
};

} // namespace veyla
