/*
 * Measures start-up: the constructor hooks every screen the client shows with this filter, and on
 * each screen's first paint the filter appends the screen's class name, the milliseconds since
 * process start and the resident KiB to the report file, then quits the application once a login
 * screen is painted.
 */
#include "shell/StartupReport.h"

#include "screens/ExamWindow.h"
#include "screens/LoginVC.h"
#include "shell/Client.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace veyla::desktop {

StartupReport::StartupReport(Client& client, QString file) : QObject(&client), file_(std::move(file))
{
    connect(&client, &Client::screenShown, this, [this](QWidget* screen) {
        if (screen)
            screen->installEventFilter(this);
    });
}

double StartupReport::millisecondsSinceProcessStart()
{
    // Field 22 of /proc/self/stat: the start time in clock ticks after boot.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may hold spaces, so fields are counted from the last ')',
    // and the text after ") " begins at field 3.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    // Ticks divided by the clock-tick rate give seconds after boot, comparable with
    // CLOCK_BOOTTIME; for example, 250000 ticks at 100 Hz is 2500 s.
    const double started = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9 - started) * 1000.0;
}

long StartupReport::residentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool StartupReport::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    // The filter is removed first, so only the first paint of each screen is written.
    watched->removeEventFilter(this);
    auto* screen = qobject_cast<ExamWindow*>(watched);
    const QString name = QString::fromLatin1(watched->metaObject()->className()).remove(QStringLiteral("veyla::desktop::"));
    QFile out(file_);
    if (out.open(QIODevice::Append | QIODevice::Text))
        out.write(QStringLiteral("%1 %2 %3\n").arg(name).arg(millisecondsSinceProcessStart(), 0, 'f', 0).arg(residentKiB()).toUtf8());
    if (screen && qobject_cast<LoginVC*>(screen))
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return false;
}

} // namespace veyla::desktop
