// What a start does with the evidence an earlier run left: sent on the evidence queue with
// the exam's retry delays (virtual time), progress for the student, damaged entries dropped.
#include "../network/NetworkFixture.h"

#include "evidence/EarlierEvidence.h"
#include "evidence/EvidenceSpool.h"

namespace veyla::evidence {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Face pictures go to this endpoint; these tests fault and count its requests.
const std::string uploadPath = "external_notifications/faces/";

// Tests the start that sends what an earlier run left in the spool. The fixture supplies the dev
// server, the virtual loop, the network, join() and logLines.
class EarlierEvidenceTest : public test::NetworkFixture {
protected:
    // Records every progress snapshot, so tests can check both the first and the last one.
    struct Recorder final : EarlierEvidence::View {
        std::vector<EarlierEvidence::Progress> seen;
        void showProgress(const EarlierEvidence::Progress& p) override { seen.push_back(p); }
    };

    // Every path lies under `dir`, so a second open sees the journal, files and key an earlier
    // open left. The log goes to logLines, where dropped entries are counted.
    std::unique_ptr<EvidenceSpool> openSpool()
    {
        EvidenceSpool::Options o;
        o.journalFile = dir / "state" / "evidence.sqlite";
        o.spoolFolder = dir / "state" / "spool";
        o.keyFile = dir / "config" / "evidence.key";
        o.serverAddress = server.baseUrl();
        o.log = [this](std::string_view line) { logLines.emplace_back(line); };
        std::string error;
        auto spool = EvidenceSpool::open(o, error);
        EXPECT_TRUE(spool) << error;
        return spool;
    }

    // An earlier run that kept `count` pictures and died before sending them (pictures over
    // the spool's inline limit get spool files of their own).
    std::vector<std::string> earlierRun(int count, std::size_t size = 50000)
    {
        std::vector<std::string> contents;
        auto spool = openSpool();
        // Each picture differs in its prefix and its length (size + i), so stored uploads can be
        // matched to their contents.
        for (int i = 0; i < count; ++i) {
            const auto file = dir / ("img" + std::to_string(24 + i) + ".jpg");
            contents.push_back("picture " + std::to_string(i) + std::string(size + i, 'q'));
            writeFile(file, contents.back());
            auto request = network->request(Router::Notification::Upload{Router::Notification::Upload::face{file, true, false}});
            // A nonzero ticket means the request was kept. The spool is closed when this function
            // returns, as if the run had ended before sending anything.
            EXPECT_NE(spool->keep(request, UploadKeeper::Source::consume), 0u);
        }
        return contents;
    }

    test::TempDir dir;
};

TEST_F(EarlierEvidenceTest, SendsEverythingInOrderTryingARefusedUploadAgainAfterTheExamsDelays)
{
    join();
    const auto contents = earlierRun(3);
    // A fresh open stands for the next start reading what the earlier run left.
    auto spool = openSpool();
    network->queues().setKeeper(spool.get());
    EarlierEvidence earlier(loop, *spool, *network);
    bool finished = false;
    earlier.onFinished = [&] { finished = true; };
    server.answerFailed(uploadPath, 2); // the first upload is refused twice

    auto view = std::make_shared<Recorder>();
    ASSERT_TRUE(earlier.start(view));
    ASSERT_FALSE(view->seen.empty());
    EXPECT_EQ(view->seen.front().total, 3u);
    EXPECT_EQ(EarlierEvidence::progressText(view->seen.front()), "Sent 0 of 3 files (0.0 MB of 0.1 MB).");

    // The first attempt happens at once and is refused.
    ASSERT_TRUE(loop.waitUntil([&] { return server.requests(uploadPath).size() == 1; }));
    // At 4.9 s of virtual time no second request has gone out yet.
    loop.advanceSeconds(4.9);
    EXPECT_EQ(server.requests(uploadPath).size(), 1u) << "the first retry waits 5 s";
    ASSERT_TRUE(loop.driveUntil([&] { return finished; }, platform::seconds(1)));

    const auto uploads = server.uploads();
    // Refused uploads are stored by the server too, so entries 2 to 4 are the accepted copies, in
    // the order they were kept.
    ASSERT_EQ(uploads.size(), 5u) << "two refused copies, then the three accepted";
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(uploads[2 + i].storedPath), contents[i]) << "in the order they were kept, byte-identical";
    EXPECT_EQ(view->seen.back().sent, 3u);
    EXPECT_TRUE(view->seen.back().finished);
    EXPECT_EQ(EarlierEvidence::progressText(view->seen.back()), "Everything of the earlier exam has been sent.");
    EXPECT_EQ(spool->waiting().count, 0u);
    // start() returns false when nothing of an earlier exam waits.
    EXPECT_FALSE(earlier.start(view)) << "nothing is left for the next start";
}

TEST_F(EarlierEvidenceTest, AGoneOrDamagedFileIsLoggedDroppedAndTheRestStillGoes)
{
    join();
    // At 600000 bytes each picture is past the inline limit and gets its own spool file, so the
    // test can delete or damage it.
    earlierRun(3, 600000);
    auto spool = openSpool();
    network->queues().setKeeper(spool.get());
    auto entries = spool->earlier();
    ASSERT_EQ(entries.size(), 3u);
    // The first entry loses its file, the third gets unsealed bytes, and only the middle one stays
    // whole.
    fs::remove(dir / "state" / "spool" / entries[0].files.at(0));
    writeFile(dir / "state" / "spool" / entries[2].files.at(0), "not sealed at all");

    EarlierEvidence earlier(loop, *spool, *network);
    bool finished = false;
    earlier.onFinished = [&] { finished = true; };
    auto view = std::make_shared<Recorder>();
    ASSERT_TRUE(earlier.start(view));
    ASSERT_TRUE(loop.driveUntil([&] { return finished; }, platform::seconds(1)));
    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(view->seen.back().sent, 1u);
    EXPECT_EQ(view->seen.back().dropped, 2u);
    EXPECT_EQ(EarlierEvidence::progressText(view->seen.back()),
              "Everything of the earlier exam has been sent. 2 files were missing or damaged.");
    EXPECT_EQ(spool->waiting().count, 0u) << "never retried forever";
    int dropped = 0;
    // Each dropped entry logs one line containing "dropped".
    for (const auto& line : logLines)
        dropped += line.find("dropped") != std::string::npos;
    EXPECT_EQ(dropped, 2);
}

} // namespace
} // namespace veyla::evidence
