// One client per user: later starts (real processes) hand their link to the running one.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using veyla::desktop::SingleInstance;

namespace {

// exitCode -1 with empty output means the helper did not finish within 20 s.
struct Start {
    int exitCode = -1;
    QString output;
};

// A second start, as a separate process; the running client answers on this thread's loop.
Start secondStart(const QString& link)
{
    QProcess process;
    // QSignalSpy::wait spins this thread's event loop, which the in-process running client needs
    // to accept and answer the helper.
    QSignalSpy done(&process, &QProcess::finished);
    process.start(QStringLiteral(VEYLA_HANDOVER_PROGRAM), {link});
    if (!done.wait(20000))
        return {};
    // Only stdout is kept, trimmed of the newline after the process id the helper prints.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

// What a crashed client leaves behind: a socket file nobody listens on.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    // At most sizeof sun_path minus one bytes are copied, so the zeroed last byte of the
    // value-initialised address always ends the path.
    std::memcpy(address.sun_path, bytes.constData(), std::min<std::size_t>(bytes.size(), sizeof address.sun_path - 1));
    // bind creates the socket file; closing without listen leaves a file that nobody accepts on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

} // namespace

TEST(SingleInstanceTest, LaterStartsHandTheirLinkToTheRunningClientAndLearnItsProcess)
{
    SingleInstance running;
    ASSERT_TRUE(running.claimOrHandOver(QString()));
    QStringList received;
    QObject::connect(&running, &SingleInstance::linkReceived, [&](const QString& link) { received << link; });

    const QString link = QStringLiteral("veyla:Q@Q7-Q@Q12-Q@QJosé Ñoño-Q@Q2026-3-5 9:5-Q@Q2026-3-5 10:5-Q@Q60-Q@Qhttps://q.example/a?b=1&c=2");
    const Start withLink = secondStart(link);
    EXPECT_EQ(withLink.exitCode, 0);
    // The helper prints the running client's process id, which is this test process.
    EXPECT_EQ(withLink.output, QString::number(QCoreApplication::applicationPid()));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{link});

    // Without a link it only learns who runs; the running client gets nothing.
    const Start bare = secondStart(QString());
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.output, QString::number(QCoreApplication::applicationPid()));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 1);
}

TEST(SingleInstanceTest, AStaleSocketFromACrashedClientDoesNotBlockTheStart)
{
    const QString path = SingleInstance::defaultSocketPath();
    {
        // Destroyed at the block's end, this claim models a client that ended cleanly.
        SingleInstance ended;
        ASSERT_TRUE(ended.claimOrHandOver(QString()));
    }
    // A client that ended cleanly leaves no one to hand over to.
    EXPECT_EQ(secondStart(QStringLiteral("veyla:x")).exitCode, 1);

    leaveStaleSocket(path);
    SingleInstance running;
    ASSERT_TRUE(running.claimOrHandOver(QStringLiteral("veyla:first")));
    // The spy is attached after the claim, so it counts only links from later starts.
    QSignalSpy received(&running, &SingleInstance::linkReceived);
    EXPECT_EQ(secondStart(QStringLiteral("veyla:second")).exitCode, 0);
    // The signal may already have come while secondStart spun the loop; checking count first
    // avoids waiting for one that already arrived.
    ASSERT_TRUE(received.count() == 1 || received.wait(5000));
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("veyla:second"));
}

TEST(SingleInstanceTest, APeerThatSendsGarbageIsDroppedAndTheClientKeepsServing)
{
    SingleInstance running;
    ASSERT_TRUE(running.claimOrHandOver(QString()));
    QSignalSpy received(&running, &SingleInstance::linkReceived);

    QLocalSocket garbage;
    garbage.connectToServer(running.socketPath());
    ASSERT_TRUE(garbage.waitForConnected(2000));
    // The 11 bytes are the four 0xff bytes and the seven letters of "endless".
    garbage.write(QByteArray("\xff\xff\xff\xff" "endless", 11)); // announces 4 GiB
    garbage.flush();
    QSignalSpy dropped(&garbage, &QLocalSocket::disconnected);
    EXPECT_TRUE(dropped.wait(5000));

    // A real hand-over after the dropped peer must still reach the client.
    EXPECT_EQ(secondStart(QStringLiteral("veyla:after")).exitCode, 0);
    ASSERT_TRUE(received.count() == 1 || received.wait(5000));
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("veyla:after"));
}
