/*
 * Bridges the core's main loop onto Qt: post() queues a call on this object's thread, and after()
 * and every() share start(), which makes a QTimer owned by this loop and returns a handle holding
 * a shared cancel flag that the timer checks on each tick.
 */
#include "shell/QtMainLoop.h"

#include <QMetaObject>
#include <QTimer>

#include <memory>

namespace veyla::desktop {

QtMainLoop::QtMainLoop(QObject* parent) : QObject(parent) {}

void QtMainLoop::post(Task task)
{
    QMetaObject::invokeMethod(this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

platform::TimerHandle QtMainLoop::after(Duration delay, Task task)
{
    return start(delay, false, std::move(task));
}

platform::TimerHandle QtMainLoop::every(Duration interval, Task task)
{
    return start(interval, true, std::move(task));
}

platform::TimerHandle QtMainLoop::start(Duration interval, bool repeat, Task task)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    // Round up so that a timer never fires before its time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(interval).count();
    // Clamped to 0..INT32_MAX because QTimer takes an int of milliseconds; for example, 1.2 ms
    // rounds up to 2.
    timer->setInterval(static_cast<int>(std::clamp<long long>(ms, 0, INT32_MAX)));
    QObject::connect(timer, &QTimer::timeout, this, [timer, cancelled, repeat, task = std::move(task)] {
        // Cancelling only sets the flag, so the timer is stopped and freed at its next tick.
        if (cancelled->load()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (!repeat)
            timer->deleteLater();
        task();
    });
    timer->start();
    return platform::TimerHandle(cancelled);
}

} // namespace veyla::desktop
