/*
 * Runs platform::MainLoop on Qt's event loop: post queues a task on qApp, and after and every wrap
 * tasks in QTimers owned by qApp, each returning a handle that shares a cancellation flag with its
 * timer.
 */
#pragma once

#include "platform/Clock.h"
#include "platform/MainLoop.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

namespace veyla::test {

// The client's main loop on Qt's event loop, for helper programs that show real windows
// (the client's own loop comes with the shell).
class QtTestLoop final : public platform::MainLoop {
public:
    void post(Task task) override { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); }
    platform::TimerHandle after(Duration delay, Task task) override { return timer(delay, std::move(task), true); }
    platform::TimerHandle every(Duration interval, Task task) override { return timer(interval, std::move(task), false); }
    platform::Clock& clock() override { return clock_; }

private:
    // Cancelling sets the flag but does not stop the timer: a cancelled timer skips the task at
    // its next timeout and deletes itself then, whether one-shot or repeating.
    platform::TimerHandle timer(Duration delay, Task task, bool once)
    {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto* t = new QTimer(qApp);
        t->setSingleShot(once);
        t->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        QObject::connect(t, &QTimer::timeout, t, [t, cancelled, task = std::move(task), once] {
            if (cancelled->load()) {
                t->deleteLater();
                return;
            }
            task();
            if (once)
                t->deleteLater();
        });
        t->start();
        return platform::TimerHandle(cancelled);
    }

    platform::SystemClock clock_;
};

} // namespace veyla::test
