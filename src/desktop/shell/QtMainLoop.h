#pragma once

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers the core pulls in
#include "platform/MainLoop.h"
#endif

#include <QObject>

namespace veyla::desktop {

// The core's main loop on Qt's event loop: posted tasks are queued calls on the GUI thread,
// timers are QTimers. post() may come from any thread (the transfer thread, child processes).
class QtMainLoop final : public QObject, public platform::MainLoop {
    Q_OBJECT
public:
    explicit QtMainLoop(QObject* parent = nullptr);

    void post(Task task) override;
    [[nodiscard]] platform::TimerHandle after(Duration delay, Task task) override;
    [[nodiscard]] platform::TimerHandle every(Duration interval, Task task) override;
    platform::Clock& clock() override { return clock_; }

private:
    platform::TimerHandle start(Duration interval, bool repeat, Task task);

    platform::SystemClock clock_;
};

} // namespace veyla::desktop
