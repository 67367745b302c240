// The window a start shows while an earlier exam's evidence is still being sent, against a
// real veyla-devserver in virtual time.
#include "evidence/EarlierEvidenceWindow.h"

#include "../integration/network/NetworkFixture.h"
#include "evidence/EvidenceSpool.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// The folder is taken from VEYLA_BINARY_DIR in the environment when that is set, else from the
// built-in value, and it is created on every call so that the screenshot save below has somewhere
// to write.
fs::path artifacts()
{
    const char* binary = std::getenv("VEYLA_BINARY_DIR");
    const fs::path dir = fs::path(binary ? binary : VEYLA_BINARY_DIR) / "artifacts" / "desktop";
    fs::create_directories(dir);
    return dir;
}

// Every spool from openSpool uses the same journal, spool folder and key under dir, so a spool
// opened later reads what an earlier one kept.
class EarlierEvidenceWindowTest : public test::NetworkFixture {
protected:
    std::unique_ptr<evidence::EvidenceSpool> openSpool()
    {
        evidence::EvidenceSpool::Options o;
        o.journalFile = dir / "state" / "evidence.sqlite";
        o.spoolFolder = dir / "state" / "spool";
        o.keyFile = dir / "config" / "evidence.key";
        o.serverAddress = server.baseUrl();
        std::string error;
        // A failed open yields a null pointer, and the error text is dropped here; callers check
        // the pointer.
        return evidence::EvidenceSpool::open(o, error);
    }
    test::TempDir dir;
};

TEST_F(EarlierEvidenceWindowTest, ShowsTheProgressAndHidesWithReturnWhileSendingGoesOn)
{
    join();
    {
        // This spool lives only in this block, so it is gone before the second openSpool reads the
        // same files, as a later start would find them.
        auto earlier = openSpool();
        ASSERT_TRUE(earlier);
        for (int i = 0; i < 2; ++i) {
            const auto file = dir / ("img" + std::to_string(i) + ".jpg");
            // Each file is 300000 bytes, so the two make 600000 bytes, which the progress text
            // shows as 0.6 MB.
            test::writeFile(file, std::string(300000, static_cast<char>('a' + i)));
            auto request = network->request(Router::Notification::Upload{Router::Notification::Upload::face{file, false, true}});
            ASSERT_NE(earlier->keep(request, UploadKeeper::Source::consume), 0u);
        }
    }
    auto spool = openSpool();
    network->queues().setKeeper(spool.get());
    evidence::EarlierEvidence presenter(loop, *spool, *network);
    // The faces upload is answered as failed, so when the window is read below, neither of the 2
    // files counts as sent.
    server.answerFailed("external_notifications/faces/", 1);

    QPointer<desktop::EarlierEvidenceWindow> window = desktop::EarlierEvidenceWindow::open(presenter);
    ASSERT_TRUE(window);
    // Wait for that one request, then run the loop's pending tasks and Qt's events so the window
    // shows the state after the failed answer.
    ASSERT_TRUE(loop.waitUntil([&] { return server.requests("external_notifications/faces/").size() == 1; }));
    loop.runPending();
    QApplication::processEvents();
    EXPECT_EQ(window->progressText(), "Sent 0 of 2 files (0.0 MB of 0.6 MB).");
    auto* title = window->findChild<QLabel*>();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Every child widget needs an accessible name; a failure reports the widget's class.
    for (auto* w : window->findChildren<QWidget*>())
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    QTest::qWait(400); // the button's colours fade in
    ASSERT_TRUE(window->window()->grab().save(QString::fromStdString((artifacts() / "earlier-evidence.png").string())));

    // Hidden with Return: the evidence still goes.
    auto* hide = window->findChild<QAbstractButton*>();
    ASSERT_TRUE(hide);
    // With the button as focus proxy, the Return pressed below reaches it.
    EXPECT_EQ(window->focusProxy(), hide) << "the window opens with its button in focus";
    QTest::keyClick(hide, Qt::Key_Return);
    QApplication::processEvents();
    // window is a QPointer and reads null once the window is deleted, so this passes whether the
    // window was hidden or destroyed.
    EXPECT_FALSE(window && window->window()->isVisible());
    bool finished = false;
    // The finished hook is set only after hiding, so reaching it shows the sending went on without
    // the window, and the spool then has nothing waiting.
    presenter.onFinished = [&] { finished = true; };
    ASSERT_TRUE(loop.driveUntil([&] { return finished; }, platform::seconds(1)));
    EXPECT_EQ(spool->waiting().count, 0u);
}

TEST_F(EarlierEvidenceWindowTest, NothingIsShownWhenNothingWaits)
{
    // A fresh spool with nothing kept, so open must return null.
    auto spool = openSpool();
    evidence::EarlierEvidence presenter(loop, *spool, *network);
    EXPECT_FALSE(desktop::EarlierEvidenceWindow::open(presenter));
}

} // namespace
