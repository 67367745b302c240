#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace veyla {

// A list of listeners, each held weakly by its owner: an entry dies with its owner, so a
// screen that goes away never hears another value. Owners are any shared_ptr (or a lifetime
// token such as std::shared_ptr<int> kept by an object that is not itself shared).
//
// Safe to use from several threads: one lock guards the list, and handlers are called
// outside it, so a handler may add or remove observers (even itself) while being notified.
template <typename Value>
class Observable {
public:
    using Owner = std::weak_ptr<const void>;
    using Handler = std::function<void(const Value&)>;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    virtual ~Observable() = default;

    // True when no living owner listens.
    bool isEmpty() const
    {
        std::lock_guard lock(mutex_);
        return std::none_of(observers_.begin(), observers_.end(),
                            [](const Entry& e) { return !e.owner.expired(); });
    }

    void addObserver(Owner owner, Handler handler)
    {
        {
            std::lock_guard lock(mutex_);
            observers_.push_back(Entry{std::move(owner), handler});
        }
        didAddObserver(handler);
        compact();
    }

    // Calls every living observer with the value, in the order they were added, on the
    // calling thread.
    void notify(const Value& value) const
    {
        for (const auto& handler : liveHandlers())
            handler(value);
    }

    void removeAllObservers()
    {
        std::lock_guard lock(mutex_);
        observers_.clear();
    }

    // Removal is immediate (not deferred to another thread): once it returns, the owner's
    // handlers are never called again by a later notify.
    void removeObserver(const Owner& owner)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [&](const Entry& e) { return sameOwner(e.owner, owner); });
    }

    void removeObserver(const Owner& owner, const std::function<void()>& completion)
    {
        removeObserver(owner);
        if (completion)
            completion();
    }

    // Drops the entries whose owner is gone.
    void compact()
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [](const Entry& e) { return e.owner.expired(); });
    }

    std::size_t observerCount() const
    {
        std::lock_guard lock(mutex_);
        return observers_.size();
    }

protected:
    virtual void didAddObserver(const Handler& /*handler*/) {}

    // Identity of owners by their control block, so a new object at a dead one's address
    // is never taken for it.
    static bool sameOwner(const Owner& a, const Owner& b)
    {
        return !a.owner_before(b) && !b.owner_before(a);
    }

private:
    struct Entry {
        Owner owner;
        Handler handler;
    };

    std::vector<Handler> liveHandlers() const
    {
        std::vector<Handler> handlers;
        std::lock_guard lock(mutex_);
        handlers.reserve(observers_.size());
        for (const auto& e : observers_)
            if (!e.owner.expired())
                handlers.push_back(e.handler);
        return handlers;
    }

    mutable std::mutex mutex_; // guards observers_
    std::vector<Entry> observers_;
};

} // namespace veyla
