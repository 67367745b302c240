/*
 * Tests EvidenceSpool, which keeps uploads on disk in sealed form until the server accepts them.
 * Through SpoolFixture, each test opens a spool over a temporary folder and builds upload
 * requests. The tests cover the keep, accepted and refused cycle, restoring entries in a later
 * run, a full disk, answer rounds, and keepThen, where sealing runs on a worker and results come
 * back through a loop. A marker is planted in every payload, so a search of the spool's files
 * shows it is never stored in plain form, and each request body is compared with its copy from
 * before the keep, to show the server receives identical bytes.
 */
#include "evidence/EvidenceSpool.h"

#include "ManualLoop.h"
#include "SpoolFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace veyla::evidence {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string& server = spoolTestServer;
// Searching the spool's files for this string shows whether any payload was written unsealed.
const std::string marker = "PLANTED-EVIDENCE-MARKER";

using Fixture = SpoolFixture;

TEST(EvidenceSpool, KeepsAnUploadSealedStreamsTheSameBytesAndForgetsItOnceAccepted)
{
    Fixture f;
    auto spool = f.open();
    auto request = f.picture("img24.jpg", "JPEG" + marker + std::string(100000, 'p'));
    // The body is copied before the keep, to prove afterwards that sealing left the bytes sent
    // unchanged.
    const std::string wire = request.body->bytes();

    // A ticket of 0 means the upload was not kept, as the full-disk test shows.
    const auto ticket = spool->keep(request, UploadKeeper::Source::consume);
    ASSERT_NE(ticket, 0u);
    EXPECT_FALSE(fs::exists(f.dir / "img24.jpg")) << "the plain picture goes once its sealed copy is on disk";
    EXPECT_EQ(request.body->bytes(), wire) << "the server gets exactly what it got before";
    EXPECT_EQ(f.spoolText().find(marker), std::string::npos);
    EXPECT_EQ(spool->waiting().count, 1u);
    EXPECT_EQ(spool->journal().synchronousLevel(), 2) << "synchronous=FULL: every commit is synced";

    // Acceptance removes the entry and its spool files, leaving the spool folder empty.
    spool->accepted(ticket);
    EXPECT_EQ(spool->waiting().count, 0u);
    EXPECT_TRUE(fs::is_empty(f.dir / "state" / "spool"));
}

TEST(EvidenceSpool, AStudentsFileIsCopiedAndARefusedUploadSentAgainReusesItsEntry)
{
    Fixture f;
    auto spool = f.open();
    auto file = f.picture("essay.txt", "my essay " + marker);
    const auto first = spool->keep(file, UploadKeeper::Source::copy);
    // With Source::copy the student's file is left in place and only a sealed copy is kept.
    EXPECT_TRUE(fs::exists(f.dir / "essay.txt")) << "the student's own file stays";
    spool->refused(first);
    auto again = f.picture("essay.txt", "my essay " + marker);
    // A refused upload stays waiting, and keeping the same file again returns its existing ticket
    // instead of adding an entry.
    EXPECT_EQ(spool->keep(again, UploadKeeper::Source::copy), first);

    auto video = f.picture("face1.mp4", "video bytes");
    const auto videoTicket = spool->keep(video, UploadKeeper::Source::consume);
    EXPECT_TRUE(spool->videosWaiting());
    spool->refused(videoTicket);
    // The exam sends the refused video again by its old path, which the spool has consumed.
    auto retry = HTTPRequest::make(server, "external_notifications/faces/", "POST",
                                   HTTPBody(HTTPBody::File::fromURL("image", "face1.mp4", f.dir / "face1.mp4"), {{"code", "E1"}}),
                                   "agent");
    // The old path no longer exists after consume, yet the retry maps to the same entry, and its
    // body is rebuilt with the video's bytes.
    EXPECT_EQ(spool->keep(retry, UploadKeeper::Source::consume), videoTicket);
    EXPECT_NE(retry.body->bytes().find("video bytes"), std::string::npos);
    // These are the essay and the video, both still waiting after their refusals.
    EXPECT_EQ(spool->waiting().count, 2u);
    spool->accepted(videoTicket);
    EXPECT_FALSE(spool->videosWaiting());
}

TEST(EvidenceSpool, ALaterRunRestoresTheSameRequestAndDropsWhatIsGoneOrDamaged)
{
    Fixture f;
    std::vector<std::string> wires;
    {
        auto spool = f.open();
        // Parts this large live in spool files of their own (smaller ones are sealed into their row).
        for (int i = 0; i < 3; ++i) {
            auto request = f.picture("img" + std::to_string(i) + ".jpg", "picture " + std::to_string(i) + std::string(600000, 'z'));
            wires.push_back(request.body->bytes());
            ASSERT_NE(spool->keep(request, UploadKeeper::Source::consume), 0u);
        }
        auto report = HTTPRequest::make(server, "external_notifications/upload_single_cheat/", "POST",
                                        HTTPBody(HTTPBody::File::fromData("file", "report.csv", "a,b\n1,2\n"), {{"code", "E1"}}),
                                        "agent");
        wires.push_back(report.body->bytes());
        ASSERT_NE(spool->keep(report, UploadKeeper::Source::consume), 0u);
    } // killed here, as far as the journal knows

    auto spool = f.open();
    auto earlier = spool->earlier();
    // earlier lists the previous run's entries in the order they were kept.
    ASSERT_EQ(earlier.size(), 4u);
    EXPECT_EQ(earlier[3].kind, "report");
    // One file is gone, one damaged.
    fs::remove(f.dir / "state" / "spool" / earlier[0].files.at(0));
    const auto damaged = f.dir / "state" / "spool" / earlier[1].files.at(0);
    std::string bytes = readFile(damaged);
    // Flipping one byte in the middle of a sealed file must make it fail to open.
    bytes[bytes.size() / 2] ^= 0x20;
    writeFile(damaged, bytes);

    const std::string other = "http://127.0.0.1:9999/";
    EXPECT_FALSE(spool->restore(earlier[0], other));
    // Restore returns nothing for the removed file and for the damaged one.
    EXPECT_FALSE(spool->restore(earlier[1], other));
    for (int i : {2, 3}) {
        const auto request = spool->restore(earlier[i], other);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->body->bytes(), wires[i]);
        // A restored request keeps its bytes and method but is aimed at the server given now, not
        // the one it was first kept for.
        EXPECT_EQ(request->url.rfind(other, 0), 0u) << "sent to this start's server";
        EXPECT_EQ(request->method, "POST");
    }
    EXPECT_EQ(spool->waiting().count, 2u) << "the gone and the damaged entries are dropped, never retried";
    ASSERT_GE(f.logs.size(), 2u);
    EXPECT_NE(f.logs[0].find("missing or damaged"), std::string::npos);
}

TEST(EvidenceSpool, AFullDiskKeepsTheOldestWarnsOnceAndSendsTheNewUploadAsBefore)
{
    Fixture f;
    auto spool = f.open();
    auto oldest = f.picture("old.jpg", std::string(600000, 'o')); // in a spool file of its own
    ASSERT_NE(spool->keep(oldest, UploadKeeper::Source::consume), 0u);

    // With only 3000 bytes of room left, neither new upload fits.
    f.room = 3000;
    for (const char* name : {"new1.jpg", "new2.jpg"}) {
        auto request = f.picture(name, std::string(200000, 'n'));
        const std::string wire = request.body->bytes();
        // The ticket is 0, and the request is left exactly as the caller built it.
        EXPECT_EQ(spool->keep(request, UploadKeeper::Source::consume), 0u);
        EXPECT_TRUE(fs::exists(f.dir / name)) << "not kept: the plain file is still what gets sent";
        EXPECT_EQ(request.body->bytes(), wire);
    }
    // Two failed keeps raise a single warning.
    EXPECT_EQ(f.diskFullWarnings, 1);
    EXPECT_EQ(spool->waiting().count, 1u);
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(f.dir / "state" / "spool")) {
        ++files;
        // A name beginning with a dot would be a temporary left half-written.
        EXPECT_EQ(item.path().filename().string().front() != '.', true) << "no half-written temporary";
    }
    EXPECT_EQ(files, 1u) << "the oldest evidence is kept, nothing half written beside it";
}

TEST(EvidenceSpool, AnAnswerRoundWithItsRecordedFilesComesBackByteForByte)
{
    Fixture f;
    std::string wire;
    {
        auto spool = f.open();
        writeFile(f.dir / "q7.mp3", "ID3 recorded answer " + marker);
        // An answer round combines exam-mode parameters, typed answers as JSON and an in-memory
        // answer file. A recorded file on disk is added below.
        HTTPBody body(HTTPBody::ExamModeParameters{{"event_id", "E1"}, {"class_id", 42}},
                      {Json{{"question", 7}, {"answer", "typed " + marker}}},
                      HTTPBody::AnswerFiles{{"file_q3", {"it's mine.pdf", "%PDF " + marker}}});
        body.files = std::vector<HTTPBody::File>{HTTPBody::File::fromURL("file_q7", "q7.mp3", f.dir / "q7.mp3")};
        auto round = HTTPRequest::make(server, "examination/pc_submit_answers2/", "POST", body, "agent");
        wire = round.body->bytes();
        const auto ticket = spool->keep(round, UploadKeeper::Source::copy);
        ASSERT_NE(ticket, 0u);
        EXPECT_EQ(round.body->bytes(), wire);
        EXPECT_EQ(f.spoolText().find(marker), std::string::npos);
        // The entry is classified as answers, and its manifest must not reveal the typed text
        // either.
        EXPECT_EQ(spool->journal().entries().front().kind, "answers");
        EXPECT_EQ(spool->journal().entries().front().manifest.find(marker), std::string::npos) << "typed answers are sealed too";
    }
    auto spool = f.open();
    const auto earlier = spool->earlier();
    ASSERT_EQ(earlier.size(), 1u);
    const auto restored = spool->restore(earlier.front(), server);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->body->bytes(), wire);
    // Withdrawing removes an entry without any server answer.
    spool->withdraw(earlier.front().id);
    EXPECT_EQ(spool->waiting().count, 0u) << "a round replaced by a newer one goes";
}

TEST(EvidenceSpool, WithALoopItSealsOnItsWorkerAndHandsUploadsBackInOrderOnceDurable)
{
    Fixture f;
    test::ManualLoop loop;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // The worker blocks before each write until the test releases it, so the state before anything
    // is durable can be inspected.
    f.beforeWrite = [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    };
    auto spool = f.open(&loop);

    std::vector<std::string> wires;
    std::vector<std::pair<UploadKeeper::Ticket, HTTPRequest>> back;
    for (int i = 0; i < 5; ++i) {
        auto request = f.picture("img" + std::to_string(i) + ".jpg", marker + std::to_string(i) + std::string(50000, 'q'));
        wires.push_back(request.body->bytes());
        // keepThen returns at once. The callback later runs on the loop with the ticket and the
        // request to send.
        spool->keepThen(std::move(request), UploadKeeper::Source::consume,
                        [&](UploadKeeper::Ticket ticket, HTTPRequest kept) { back.emplace_back(ticket, std::move(kept)); });
        EXPECT_TRUE(fs::exists(f.dir / ("img" + std::to_string(i) + ".jpg"))) << "no durable copy yet: the plain file stays";
    }
    // Its maker writes the next picture under the first one's name: that one is new evidence.
    writeFile(f.dir / "img0.jpg", "the next picture");
    // The worker is stuck sealing: the loop was not held up, and nothing is sent before it is durable.
    EXPECT_EQ(loop.runPending(), 0);
    EXPECT_TRUE(back.empty());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(loop.waitUntil([&] { return back.size() == 5; }));
    EXPECT_EQ(spool->waiting().count, 5u);
    EXPECT_EQ(f.spoolText().find(marker), std::string::npos);
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_NE(back[i].first, 0u);
        EXPECT_EQ(back[i].second.body->bytes(), wires[i]) << "in the order handed over, with the same bytes";
        // Each plain file is gone once its sealed copy is durable, except img0.jpg, which now
        // holds the newer picture.
        EXPECT_EQ(fs::exists(f.dir / ("img" + std::to_string(i) + ".jpg")), i == 0) << "durable: the plain file went, unless written again";
    }
    EXPECT_EQ(readFile(f.dir / "img0.jpg"), "the next picture");
    for (const auto& [ticket, request] : back)
        spool->accepted(ticket);

    // Closing with an upload still being sealed makes it durable for the next start; the
    // accepted ones are gone.
    auto last = f.picture("last.jpg", "last picture");
    spool->keepThen(std::move(last), UploadKeeper::Source::consume, [](UploadKeeper::Ticket, HTTPRequest) {});
    // Destroying the spool while a keep is still being sealed must finish it durably, so the next
    // open lists exactly that one entry by its origin path.
    spool.reset();
    const auto earlier = f.open()->earlier();
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(earlier.front().origin, (f.dir / "last.jpg").string());
}

TEST(EvidenceSpool, WaitingText)
{
    const struct {
        std::size_t count;
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, 0, "Everything has been sent."},
        {1, 500, "Still waiting to be sent: 1 file (500 bytes)"},
        {3, 2048, "Still waiting to be sent: 3 files (2.0 KB)"},
        {12, 5u * 1024 * 1024 + 300 * 1024, "Still waiting to be sent: 12 files (5.3 MB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvidenceSpool::waitingText({c.count, c.bytes}), c.text);
}

} // namespace
} // namespace veyla::evidence
