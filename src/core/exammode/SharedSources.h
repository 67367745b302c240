#pragma once

#include "platform/CameraSource.h"
#include "platform/MicrophoneSource.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace veyla {

// A source read by several users at once: the monitor holds it through the platform
// interface (one handler, start and stop) and each answer recording adds a tap. The device
// runs while anyone wants it, and every buffer goes to all of them. A platform source has
// one handler, so without this an answer recording would take the monitor's pictures.
template <class Source, class Item>
class SharedSource : public Source {
public:
    using Handler = std::function<void(std::shared_ptr<const Item>)>;

    // While it lives, `handler` gets every item and the device runs.
    class Tap {
    public:
        explicit Tap(std::function<void()> remove) : remove_(std::move(remove)) {}
        ~Tap() { remove_(); }
        Tap(const Tap&) = delete;
        Tap& operator=(const Tap&) = delete;

    private:
        std::function<void()> remove_;
    };

    explicit SharedSource(Source& inner) : inner_(inner) {}

    typename Source::OpenResult open(std::string& error) override
    {
        std::lock_guard lock(stateMutex_);
        if (inner_.isRunning())
            return Source::OpenResult::opened;
        return inner_.open(error);
    }
    void startRunning() override
    {
        std::lock_guard lock(stateMutex_);
        primaryWants_ = true;
        update();
    }
    void stopRunning() override
    {
        std::lock_guard lock(stateMutex_);
        primaryWants_ = false;
        update();
    }
    bool isRunning() const override { return primaryWants_ && inner_.isRunning(); }

    std::unique_ptr<Tap> addTap(Handler handler)
    {
        std::uint64_t id;
        {
            std::lock_guard lock(handlerMutex_);
            id = nextTap_++;
            taps_[id] = std::move(handler);
        }
        {
            std::lock_guard lock(stateMutex_);
            update();
        }
        return std::make_unique<Tap>([this, id] {
            {
                std::lock_guard lock(handlerMutex_);
                taps_.erase(id);
            }
            std::lock_guard lock(stateMutex_);
            update();
        });
    }

protected:
    void setPrimary(Handler handler)
    {
        std::lock_guard lock(handlerMutex_);
        primary_ = std::move(handler);
    }
    // The one handler of the device: to everyone, under the lock, so that a handler that was
    // replaced or a tap that went is never called again once that call returned.
    Handler dispatcher()
    {
        return [this](std::shared_ptr<const Item> item) {
            std::lock_guard lock(handlerMutex_);
            if (primary_)
                primary_(item);
            for (auto& [id, tap] : taps_)
                tap(item);
        };
    }
    virtual void attachInner(Handler handler) = 0;
    void detachInner()
    {
        if (attached_)
            attachInner(nullptr);
        attached_ = false;
    }

private:
    // Runs the device exactly while someone wants it. Called under stateMutex_.
    void update()
    {
        bool tapped;
        {
            std::lock_guard lock(handlerMutex_);
            tapped = !taps_.empty();
        }
        const bool wanted = primaryWants_ || tapped;
        if (wanted && !attached_) {
            attachInner(dispatcher());
            attached_ = true;
        }
        if (wanted && !inner_.isRunning())
            inner_.startRunning();
        else if (!wanted && inner_.isRunning())
            inner_.stopRunning();
    }

    Source& inner_;
    std::mutex stateMutex_;   // guards primaryWants_, attached_ and the device's start and stop
    std::mutex handlerMutex_; // guards primary_, taps_, nextTap_; held while an item is handed over
    std::atomic<bool> primaryWants_{false};
    bool attached_ = false;
    Handler primary_;
    std::map<std::uint64_t, Handler> taps_;
    std::uint64_t nextTap_ = 1;
};

class SharedCamera final : public SharedSource<platform::CameraSource, platform::CameraFrame> {
public:
    explicit SharedCamera(platform::CameraSource& inner) : SharedSource(inner), camera_(inner) {}
    ~SharedCamera() override { detachInner(); }
    void setFrameHandler(FrameHandler handler) override { setPrimary(std::move(handler)); }

private:
    void attachInner(Handler handler) override { camera_.setFrameHandler(std::move(handler)); }
    platform::CameraSource& camera_;
};

class SharedMicrophone final : public SharedSource<platform::MicrophoneSource, platform::AudioBuffer> {
public:
    explicit SharedMicrophone(platform::MicrophoneSource& inner) : SharedSource(inner), microphone_(inner) {}
    ~SharedMicrophone() override { detachInner(); }
    void setBufferHandler(BufferHandler handler) override { setPrimary(std::move(handler)); }

private:
    void attachInner(Handler handler) override { microphone_.setBufferHandler(std::move(handler)); }
    platform::MicrophoneSource& microphone_;
};

} // namespace veyla
