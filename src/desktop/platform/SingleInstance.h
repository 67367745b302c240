#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace veyla::desktop {

// One running client per user. The first start listens on a local socket; a later start
// hands its link (the veyla: URL it was started with, if any) to that client and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    SingleInstance(QString socketPath, QObject* parent);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/veyla-instance, else veyla-<uid> in the temporary folder.
    static QString defaultSocketPath();

    // True when this process is now the running client (also when the socket cannot be
    // made: a client that cannot guard itself still runs). False when another client runs;
    // a non-empty link was then handed to it.
    bool claimOrHandOver(const QString& link);

    QString socketPath() const { return socketPath_; }
    // After a hand-over: the running client's process id (0 when it did not say).
    qint64 runningProcessId() const { return runningProcessId_; }

signals:
    void linkReceived(const QString& link);

private:
    bool handOver(const QString& link);
    void accept();
    void readFrom(QLocalSocket* socket);

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
    qint64 runningProcessId_ = 0;
};

} // namespace veyla::desktop
