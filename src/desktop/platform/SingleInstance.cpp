#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QVariant>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

namespace veyla::desktop {

namespace {

// A link travels as a 4-byte big-endian length and its UTF-8 bytes; the running client
// answers with its process id and a line feed.
constexpr quint32 maxLinkBytes = 64 * 1024;
constexpr int connectMilliseconds = 1000;
constexpr int exchangeMilliseconds = 3000;
constexpr int idleClientMilliseconds = 5000;

QByteArray frame(const QString& link)
{
    const QByteArray bytes = link.toUtf8();
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(bytes.size()), out.data());
    return out + bytes;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(defaultSocketPath(), parent) {}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("veyla-instance"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("veyla-%1").arg(::getuid()));
}

bool SingleInstance::claimOrHandOver(const QString& link)
{
    if (server_)
        return true;
    // Two clients started at once must not both find no one and both listen.
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(0); // stale only when its process is gone
    if (!lock.tryLock(exchangeMilliseconds + connectMilliseconds))
        qWarning("veyla: %s stays locked; going on without it", qUtf8Printable(lock.fileName()));

    if (handOver(link))
        return false;

    // Nobody answered: a socket file left by a crashed client is in the way of listening.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        qWarning("veyla: cannot listen on %s: %s", qUtf8Printable(socketPath_), qUtf8Printable(server_->errorString()));
        server_.reset();
        return true;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::handOver(const QString& link)
{
    // In a shared temporary folder another user could be listening under our name.
    const QFileInfo file(socketPath_);
    if (file.exists() && file.ownerId() != ::getuid())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(connectMilliseconds))
        return false;
    socket.write(frame(link.toUtf8().size() <= static_cast<int>(maxLinkBytes) ? link : QString()));
    socket.waitForBytesWritten(exchangeMilliseconds);
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(exchangeMilliseconds))
        reply += socket.readAll();
    runningProcessId_ = reply.left(reply.indexOf('\n')).toLongLong();
    socket.disconnectFromServer();
    // Connected means a client runs, even when it did not answer in time.
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A peer that never completes its message is dropped.
        QTimer::singleShot(idleClientMilliseconds, socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (socket->property("veylaDone").toBool() || socket->bytesAvailable() < 4)
        return;
    quint32 length = 0;
    socket->peek(reinterpret_cast<char*>(&length), 4);
    length = qFromBigEndian(length);
    if (length > maxLinkBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length))
        return;
    socket->read(4);
    const QString link = QString::fromUtf8(socket->read(length));
    socket->setProperty("veylaDone", true);
    socket->write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    socket->flush();
    socket->disconnectFromServer();
    if (!link.isEmpty())
        emit linkReceived(link);
}

} // namespace veyla::desktop
