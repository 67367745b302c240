#pragma once

#include "model/Observable.h"

#include <mutex>
#include <utility>

namespace veyla {

// A value that tells its observers when it changes (never when set to what it already is).
// With isOnFirst, a new observer is called at once with the current value.
template <typename Value>
class Publishable : public Observable<Value> {
public:
    using Handler = typename Observable<Value>::Handler;

    explicit Publishable(Value first, bool isOnFirst = false)
        : value_(std::move(first)), isOnFirst_(isOnFirst)
    {
    }

    Value value() const
    {
        std::lock_guard lock(valueMutex_);
        return value_;
    }

    // The value is stored before observers run, so a handler that reads value() sees the
    // one it was called with.
    void setValue(const Value& newValue)
    {
        {
            std::lock_guard lock(valueMutex_);
            if (value_ == newValue)
                return;
            value_ = newValue;
        }
        this->notify(newValue);
    }

    Publishable& operator=(const Value& newValue)
    {
        setValue(newValue);
        return *this;
    }

    bool isOnFirst() const { return isOnFirst_; }

protected:
    void didAddObserver(const Handler& handler) override
    {
        if (isOnFirst_ && handler)
            handler(value());
    }

private:
    mutable std::mutex valueMutex_; // guards value_
    Value value_;
    const bool isOnFirst_;
};

} // namespace veyla
