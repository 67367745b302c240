#include "evidence/EvidenceSpool.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace veyla::evidence {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string server = "http://127.0.0.1:8000/";
const std::string marker = "PLANTED-EVIDENCE-MARKER";

struct Fixture {
    TempDir dir;
    std::vector<std::string> logs;
    int diskFullWarnings = 0;
    std::optional<std::uint64_t> room; // bytes left on the pretended disk

    std::unique_ptr<EvidenceSpool> open()
    {
        EvidenceSpool::Options o;
        o.journalFile = dir / "state" / "evidence.sqlite";
        o.spoolFolder = dir / "state" / "spool";
        o.keyFile = dir / "config" / "evidence.key";
        o.serverAddress = server;
        o.log = [this](std::string_view line) { logs.emplace_back(line); };
        o.diskFull = [this] { ++diskFullWarnings; };
        o.room = [this](std::size_t bytes) {
            if (!room)
                return true;
            if (bytes > *room)
                return false;
            *room -= bytes;
            return true;
        };
        std::string error;
        auto spool = EvidenceSpool::open(o, error);
        EXPECT_TRUE(spool) << error;
        return spool;
    }

    // A picture upload as the evidence queue makes it.
    HTTPRequest picture(const std::string& name, const std::string& bytes)
    {
        writeFile(dir / name, bytes);
        return HTTPRequest::make(server, "external_notifications/faces/", "POST",
                                 HTTPBody(HTTPBody::File::fromURL("image", name, dir / name), {{"code", "E1"}, {"stat", "x"}}),
                                 "agent");
    }

    std::string spoolText()
    {
        std::string all;
        for (const auto& f : fs::directory_iterator(dir / "state" / "spool"))
            all += readFile(f.path());
        return all;
    }
};

TEST(EvidenceSpool, KeepsAnUploadSealedStreamsTheSameBytesAndForgetsItOnceAccepted)
{
    Fixture f;
    auto spool = f.open();
    auto request = f.picture("img24.jpg", "JPEG" + marker + std::string(100000, 'p'));
    const std::string wire = request.body->bytes();

    const auto ticket = spool->keep(request, UploadKeeper::Source::consume);
    ASSERT_NE(ticket, 0u);
    EXPECT_FALSE(fs::exists(f.dir / "img24.jpg")) << "the plain picture goes once its sealed copy is on disk";
    EXPECT_EQ(request.body->bytes(), wire) << "the server gets exactly what it got before";
    EXPECT_EQ(f.spoolText().find(marker), std::string::npos);
    EXPECT_EQ(spool->waiting().count, 1u);
    EXPECT_EQ(spool->journal().synchronousLevel(), 2) << "synchronous=FULL: every commit is synced";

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
    EXPECT_TRUE(fs::exists(f.dir / "essay.txt")) << "the student's own file stays";
    spool->refused(first);
    auto again = f.picture("essay.txt", "my essay " + marker);
    EXPECT_EQ(spool->keep(again, UploadKeeper::Source::copy), first);

    auto video = f.picture("face1.mp4", "video bytes");
    const auto videoTicket = spool->keep(video, UploadKeeper::Source::consume);
    EXPECT_TRUE(spool->videosWaiting());
    spool->refused(videoTicket);
    // The exam sends the refused video again by its old path, which the spool has consumed.
    auto retry = HTTPRequest::make(server, "external_notifications/faces/", "POST",
                                   HTTPBody(HTTPBody::File::fromURL("image", "face1.mp4", f.dir / "face1.mp4"), {{"code", "E1"}}),
                                   "agent");
    EXPECT_EQ(spool->keep(retry, UploadKeeper::Source::consume), videoTicket);
    EXPECT_NE(retry.body->bytes().find("video bytes"), std::string::npos);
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
        for (int i = 0; i < 3; ++i) {
            auto request = f.picture("img" + std::to_string(i) + ".jpg", "picture " + std::to_string(i) + std::string(70000, 'z'));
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
    ASSERT_EQ(earlier.size(), 4u);
    EXPECT_EQ(earlier[3].kind, "report");
    // One file is gone, one damaged.
    fs::remove(f.dir / "state" / "spool" / earlier[0].files.at(0));
    const auto damaged = f.dir / "state" / "spool" / earlier[1].files.at(0);
    std::string bytes = readFile(damaged);
    bytes[bytes.size() / 2] ^= 0x20;
    writeFile(damaged, bytes);

    const std::string other = "http://127.0.0.1:9999/";
    EXPECT_FALSE(spool->restore(earlier[0], other));
    EXPECT_FALSE(spool->restore(earlier[1], other));
    for (int i : {2, 3}) {
        const auto request = spool->restore(earlier[i], other);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->body->bytes(), wires[i]);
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
    auto oldest = f.picture("old.jpg", std::string(5000, 'o'));
    ASSERT_NE(spool->keep(oldest, UploadKeeper::Source::consume), 0u);

    f.room = 3000;
    for (const char* name : {"new1.jpg", "new2.jpg"}) {
        auto request = f.picture(name, std::string(200000, 'n'));
        const std::string wire = request.body->bytes();
        EXPECT_EQ(spool->keep(request, UploadKeeper::Source::consume), 0u);
        EXPECT_TRUE(fs::exists(f.dir / name)) << "not kept: the plain file is still what gets sent";
        EXPECT_EQ(request.body->bytes(), wire);
    }
    EXPECT_EQ(f.diskFullWarnings, 1);
    EXPECT_EQ(spool->waiting().count, 1u);
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(f.dir / "state" / "spool")) {
        ++files;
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
        EXPECT_EQ(spool->journal().entries().front().kind, "answers");
        EXPECT_EQ(spool->journal().entries().front().manifest.find(marker), std::string::npos) << "typed answers are sealed too";
    }
    auto spool = f.open();
    const auto earlier = spool->earlier();
    ASSERT_EQ(earlier.size(), 1u);
    const auto restored = spool->restore(earlier.front(), server);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->body->bytes(), wire);
    spool->withdraw(earlier.front().id);
    EXPECT_EQ(spool->waiting().count, 0u) << "a round replaced by a newer one goes";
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
