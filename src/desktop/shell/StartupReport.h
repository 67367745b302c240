#pragma once

#include <QObject>
#include <QString>

namespace veyla::desktop {

class Client;

// For the start-up benchmark: when VEYLA_STARTUP_REPORT names a file, writes one line per
// screen as it is first painted (milliseconds since the process started and resident memory
// in KiB) and ends the client once the login screen has been painted.
class StartupReport : public QObject {
    Q_OBJECT
public:
    StartupReport(Client& client, QString file);

    static double millisecondsSinceProcessStart();
    static long residentKiB();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString file_;
};

} // namespace veyla::desktop
