// The companion service program as the client meets it: started, reporting its flag through
// the veyla: scheme (a second client start hands the link over), force-ended by its name.
#include "app/CompanionService.h"
#include "app/ServiceMessage.h"
#include "platform/SingleInstance.h"

#include "ManualLoop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace veyla;
using veyla::desktop::SingleInstance;

namespace {

bool waitForCopies(std::size_t count)
{
    for (int i = 0; i < 500; ++i) {
        if (CompanionService::runningCopies().size() == count)
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace

TEST(CompanionServiceTest, ReportsItsRecordingFlagThroughTheSchemeAndIsForceEndedByItsName)
{
    SingleInstance client;
    ASSERT_TRUE(client.claimOrHandOver(QString()));
    QSignalSpy links(&client, &SingleInstance::linkReceived);
    test::ManualLoop loop;
    CompanionService service(loop, VEYLA_SERVICE_PROGRAM, VEYLA_HANDOVER_PROGRAM);

    ASSERT_EQ(service.launch(), std::nullopt);
    ASSERT_TRUE(links.wait(20000));
    const std::string link = links.at(0).at(0).toString().toStdString();
    EXPECT_EQ(link, "veyla://service?%7B%22isRecording%22%3Afalse%7D");
    Publishable<bool> isRecording{true};
    EXPECT_EQ(ServiceMessage::deliver(link, isRecording), std::nullopt);
    EXPECT_FALSE(isRecording.value());
    ASSERT_TRUE(waitForCopies(1));
    const int first = CompanionService::runningCopies().front();

    // A second launch first ends the copy that runs.
    ASSERT_EQ(service.launch(), std::nullopt);
    ASSERT_TRUE(links.wait(20000));
    ASSERT_TRUE(waitForCopies(1));
    EXPECT_NE(CompanionService::runningCopies().front(), first);

    // A copy the client did not start is found by its name too.
    QProcess other;
    other.start(QStringLiteral(VEYLA_SERVICE_PROGRAM), {QStringLiteral("--client"), QStringLiteral(VEYLA_HANDOVER_PROGRAM), QStringLiteral("--recording")});
    ASSERT_TRUE(links.wait(20000));
    EXPECT_EQ(links.last().at(0).toString(), QStringLiteral("veyla://service?%7B%22isRecording%22%3Atrue%7D"));
    ASSERT_TRUE(waitForCopies(2));
    EXPECT_EQ(CompanionService::forceEndRunningCopies(), 2);
    EXPECT_TRUE(other.waitForFinished(5000));
    EXPECT_TRUE(waitForCopies(0));
    service.terminate();
    EXPECT_FALSE(service.isRunning());
}

TEST(CompanionServiceTest, AMissingProgramGivesTheLaunchErrorText)
{
    test::ManualLoop loop;
    CompanionService service(loop, "/nonexistent/veyla-service", VEYLA_HANDOVER_PROGRAM);
    EXPECT_EQ(service.launch(), std::optional<std::string>("/nonexistent/veyla-service: No such file or directory"));
    EXPECT_FALSE(service.isRunning());
}
