// The veyla: scheme as the desktop sees it: the install script's entry, xdg-mime's answer,
// and a link opened with xdg-open reaching the running client.
#include "platform/SingleInstance.h"

#include "TempDir.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using veyla::desktop::SingleInstance;

namespace {

struct Finished {
    int exitCode = -1;
    QString output;
};

Finished run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy done(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!done.wait(20000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

} // namespace

TEST(DesktopEntryTest, TheInstalledEntryMakesTheClientTheHandlerOfVeylaLinks)
{
    veyla::test::TempDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const QString script = QStringLiteral(VEYLA_SOURCE_DIR "/scripts/install-desktop-entry");

    // The handover helper stands in for the client: a second start that passes the link on.
    const Finished install = run(script, {QStringLiteral(VEYLA_HANDOVER_PROGRAM)}, environment);
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    const QString entry = QString::fromStdString((home / ".local/share/applications/veyla.desktop").string());
    const Finished valid = run(QStringLiteral("desktop-file-validate"), {entry}, environment);
    EXPECT_EQ(valid.exitCode, 0) << valid.output.toStdString();
    const Finished handler = run(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/veyla"}, environment);
    EXPECT_EQ(handler.output.trimmed(), QStringLiteral("veyla.desktop"));

    SingleInstance client;
    ASSERT_TRUE(client.claimOrHandOver(QString()));
    QSignalSpy links(&client, &SingleInstance::linkReceived);
    // xdg-open's generic path only asks that some display is named.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    const QString link = QStringLiteral("veyla:Q@Q42-Q@Q7-Q@QAnn Lee");
    const Finished opened = run(QStringLiteral("xdg-open"), {link}, environment);
    EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
    ASSERT_TRUE(links.count() == 1 || links.wait(10000));
    EXPECT_EQ(links.at(0).at(0).toString(), link);

    // A client that is not built is refused.
    const Finished missing = run(script, {QStringLiteral("/nonexistent/veyla")}, environment);
    EXPECT_EQ(missing.exitCode, 1);
}
