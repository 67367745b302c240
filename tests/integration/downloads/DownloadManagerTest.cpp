/*
 * Drives DownloadManager against a local DownloadServer, pumping a ManualLoop until a download
 * reaches a state or 30 seconds pass. The fixture makes managers whose resume data goes under the
 * temp folder and whose cookie callback records every address it is asked about. The tests cover a
 * redirect with cookies, replacing an existing file, pause and resume with a Range, resuming in a
 * new manager, resume data shared by two addresses, and a file changed on the server. They also
 * cover certificate trust, an unknown length, and retrying after a 404.
 */
#include "downloads/DownloadManager.h"

#include "DownloadServer.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

using State = DownloadManager::State;

class Downloads : public testing::Test {
protected:
    std::unique_ptr<DownloadManager> makeManager(bool trustTestCertificate = false)
    {
        DownloadManager::Options options;
        options.resumeRoot = dir / "event";
        options.cookies = [this](const Url& url) {
            cookieAddresses.push_back(url.absoluteString());
            return std::string("sessionid=abc");
        };
        if (trustTestCertificate)
            options.caFile = files.caFile();
        return std::make_unique<DownloadManager>(loop, options);
    }

    Url url(const std::string& path) { return *Url::parse(files.url(path)); }

    // find returns a pointer that is dereferenced unchecked, so the id must belong to this
    // manager.
    const DownloadManager::Downloder& row(const DownloadManager& m, int id) { return *m.find(id); }

    bool waitFor(const DownloadManager& m, int id, State state)
    {
        // Returns false on timeout, so ASSERT_TRUE fails instead of the test hanging.
        return loop.waitUntil([&] { return m.find(id)->state == state; }, std::chrono::seconds(30));
    }

    bool waitForBytes(const DownloadManager& m, int id, std::int64_t bytes)
    {
        // Before any byte is written, totalBytesWritten is empty and counts as 0.
        return loop.waitUntil([&] { return m.find(id)->totalBytesWritten.value_or(0) >= bytes; }, std::chrono::seconds(30));
    }

    // Pauses and waits until the transfer has let go of its partial file.
    void pauseAndSettle(DownloadManager& m, int id)
    {
        m.pause(id);
        // Pause is only requested. The test waits until the transfer has stopped before reading
        // the partial file's size.
        ASSERT_TRUE(loop.waitUntil([&] { return !m.transferring(id); }));
    }

    std::vector<ReceivedRequest> fileRequests(const std::string& path) { return files.server().requests(path); }

    DownloadServer files;
    TempDir dir;
    ManualLoop loop;
    std::vector<std::string> cookieAddresses;
};

TEST_F(Downloads, SavesTheFileByteIdenticalOverAnExistingOne)
{
    const std::string bytes = randomBytes(300'000, 1);
    files.put("report.pdf", bytes);
    // The link the student clicked was moved: the manager follows it and asks the new
    // address with that address's cookies.
    files.server().redirectTo(files.url("downloads/report.pdf?rate=0"), "/downloads/old.pdf", 1);
    // The redirect target is the only address checked below, and the cookie callback must have
    // been asked for it, query included.
    const fs::path save = dir / "saved" / "report.pdf";
    fs::create_directories(save.parent_path());
    // A file already at the target must be replaced by the download.
    writeFile(save, "the student's older file");

    auto m = makeManager();
    const int id = m->start(url("downloads/old.pdf"), save, "application/pdf");
    ASSERT_TRUE(waitFor(*m, id, State::done)) << row(*m, id).error;

    EXPECT_EQ(sha256Hex(readFile(save)), sha256Hex(bytes));
    EXPECT_FALSE(fs::exists(row(*m, id).partialFile()));
    // 300'000 bytes read "300 KB", so sizes are divided by 1000, not 1024.
    EXPECT_EQ(row(*m, id).infoText(), "300 KB - Download Completed");
    const auto asked = fileRequests("/downloads/report.pdf");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("User-Agent"), DownloadManager::userAgent);
    EXPECT_EQ(asked[0].header("platform"), "macOS");
    EXPECT_EQ(asked[0].header("Cookie"), "sessionid=abc");
    // A first download sends no Range.
    EXPECT_FALSE(asked[0].hasHeader("Range"));
    EXPECT_EQ(cookieAddresses.back(), files.url("downloads/report.pdf?rate=0"));
}

// The finished file cannot take the target's place (a folder of that name is there): the
// entry fails, and both the folder and the downloaded bytes beside it stay.
TEST_F(Downloads, TargetThatCannotBeReplacedLosesNothing)
{
    files.put("sheet.pdf", randomBytes(20'000, 10));
    const fs::path save = dir / "sheet.pdf";
    // A folder with a child at the target path cannot be replaced by a file.
    fs::create_directories(save / "kept");
    auto m = makeManager();
    const int id = m->start(url("downloads/sheet.pdf?rate=0"), save);
    ASSERT_TRUE(waitFor(*m, id, State::cancelled));
    EXPECT_NE(row(*m, id).error.find("cannot save"), std::string::npos) << row(*m, id).error;
    EXPECT_TRUE(fs::is_directory(save / "kept"));
    // The partial file beside the target still holds all 20'000 bytes.
    EXPECT_EQ(fs::file_size(dir / "sheet.pdf.part"), 20'000u);
}

TEST_F(Downloads, PausedTransferResumesWithARange)
{
    const std::string bytes = randomBytes(400'000, 2);
    files.put("notes.pdf", bytes);
    const fs::path save = dir / "notes.pdf";
    auto m = makeManager();
    const int id = m->start(url("downloads/notes.pdf?rate=400000"), save);
    // Waiting for 60'000 of the 400'000 bytes puts the pause mid-transfer.
    ASSERT_TRUE(waitForBytes(*m, id, 60'000));
    pauseAndSettle(*m, id);
    EXPECT_EQ(row(*m, id).state, State::paused);
    const auto partial = fs::file_size(row(*m, id).partialFile());
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, bytes.size());

    m->resume(id);
    ASSERT_TRUE(waitFor(*m, id, State::done)) << row(*m, id).error;
    EXPECT_EQ(sha256Hex(readFile(save)), sha256Hex(bytes));
    const auto asked = fileRequests("/downloads/notes.pdf");
    ASSERT_EQ(asked.size(), 2u);
    // The Range starts at the partial file's size: 61'440 bytes on disk asks "bytes=61440-".
    EXPECT_EQ(asked[1].header("Range"), "bytes=" + std::to_string(partial) + "-");
    // If-Range lets the server send the whole file if it changed, which the changed-file test
    // below relies on.
    EXPECT_FALSE(asked[1].header("If-Range").empty());
}

TEST_F(Downloads, TransferInterruptedByQuittingContinuesInTheNextRun)
{
    const std::string bytes = randomBytes(400'000, 3);
    files.put("slides.pdf", bytes);
    const fs::path save = dir / "slides.pdf";
    {
        auto m = makeManager();
        const int id = m->start(url("downloads/slides.pdf?rate=400000"), save);
        ASSERT_TRUE(waitForBytes(*m, id, 60'000));
    } // quitting pauses it
    // The partial file is the target name plus ".part", and it outlives the destroyed manager.
    const auto partial = fs::file_size(save.string() + ".part");
    ASSERT_GT(partial, 0u);

    // A fresh manager for the same address and target finds the resume data under resumeRoot and
    // asks for a Range.
    auto m = makeManager();
    const int id = m->start(url("downloads/slides.pdf?rate=400000"), save);
    ASSERT_TRUE(waitFor(*m, id, State::done)) << row(*m, id).error;
    EXPECT_EQ(sha256Hex(readFile(save)), sha256Hex(bytes));
    const auto asked = fileRequests("/downloads/slides.pdf");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].header("Range").starts_with("bytes=")) << "no range asked";
}

// Two addresses of one download script ("get.php?file=...") share host and path, so their
// resume data lands in one place: the second must not continue the first one's bytes.
TEST_F(Downloads, SameNameForAnotherAddressStartsFromZero)
{
    const std::string first = randomBytes(400'000, 4);
    const std::string second = randomBytes(250'000, 5);
    files.put("a.bin", first);
    files.put("b.bin", second);
    const fs::path save = dir / "homework.bin";
    auto m = makeManager();
    const int a = m->start(url("downloads/get.php?file=a.bin&rate=400000"), save);
    ASSERT_TRUE(waitForBytes(*m, a, 60'000));
    pauseAndSettle(*m, a);
    ASSERT_TRUE(fs::exists(row(*m, a).resumeFileURL));

    const int b = m->start(url("downloads/get.php?file=b.bin&rate=0"), save);
    // Both addresses share host and path, so they map to one resume file.
    EXPECT_EQ(row(*m, b).resumeFileURL, row(*m, a).resumeFileURL);
    ASSERT_TRUE(waitFor(*m, b, State::done)) << row(*m, b).error;
    EXPECT_EQ(sha256Hex(readFile(save)), sha256Hex(second));
    const auto asked = fileRequests("/downloads/get.php");
    ASSERT_EQ(asked.size(), 2u);
    // The second download asks no Range, even though resume data exists at that place.
    EXPECT_FALSE(asked[1].hasHeader("Range"));
}

// The file changed on the server while paused: its new entity tag makes the server send it
// whole (200), and the partial file starts again.
TEST_F(Downloads, ChangedFileOnTheServerStartsFromZero)
{
    files.put("data.bin", randomBytes(400'000, 6));
    const fs::path save = dir / "data.bin";
    auto m = makeManager();
    const int id = m->start(url("downloads/data.bin?rate=400000"), save);
    ASSERT_TRUE(waitForBytes(*m, id, 60'000));
    pauseAndSettle(*m, id);

    const std::string changed = randomBytes(350'000, 7);
    // Replacing the file gives it a new entity tag, which the If-Range on the resume request no
    // longer matches.
    files.put("data.bin", changed);
    m->resume(id);
    ASSERT_TRUE(waitFor(*m, id, State::done)) << row(*m, id).error;
    EXPECT_EQ(sha256Hex(readFile(save)), sha256Hex(changed));
    const auto asked = fileRequests("/downloads/data.bin");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].hasHeader("Range")); // asked for a range, got the whole new file
}

TEST_F(Downloads, SelfSignedSourceIsCancelledWithNothingWritten)
{
    files.put("exam.pdf", randomBytes(50'000, 8));
    const fs::path save = dir / "exam.pdf";
    auto m = makeManager();
    // The secure address uses a self-signed certificate. With no CA file the entry is cancelled
    // and leaves no target, partial or resume file.
    const int id = m->start(*Url::parse(files.secureUrl("downloads/exam.pdf")), save);
    ASSERT_TRUE(waitFor(*m, id, State::cancelled));
    EXPECT_NE(row(*m, id).error.find("certificate"), std::string::npos) << row(*m, id).error;
    EXPECT_FALSE(fs::exists(save));
    EXPECT_FALSE(fs::exists(row(*m, id).partialFile()));
    EXPECT_FALSE(fs::exists(row(*m, id).resumeFileURL));

    // Trusted through the manager's certificate file, with verification still on.
    auto trusting = makeManager(true);
    const int ok = trusting->start(*Url::parse(files.secureUrl("downloads/exam.pdf?rate=0")), save);
    ASSERT_TRUE(waitFor(*trusting, ok, State::done)) << row(*trusting, ok).error;
    EXPECT_EQ(readFile(save).size(), 50'000u);
}

TEST_F(Downloads, UnknownSizeShowsZeroTotalAndFailuresAreRetryable)
{
    files.put("stream.bin", randomBytes(200'000, 9));
    auto m = makeManager();
    std::vector<std::string> infos;
    // Texts are collected only while started and after the first bytes, so infos.front() is the
    // first progress shown.
    m->onUpdate = [&](const DownloadManager::Downloder& d) {
        if (d.state == State::started && d.totalBytesWritten)
            infos.push_back(d.progressText() + " " + d.infoText());
    };
    // With length=none the total is unknown, so progress starts at "0% 0/".
    const int id = m->start(url("downloads/stream.bin?length=none&rate=400000"), dir / "stream.bin");
    ASSERT_TRUE(waitFor(*m, id, State::done)) << row(*m, id).error;
    ASSERT_FALSE(infos.empty());
    EXPECT_TRUE(infos.front().starts_with("0% 0/")) << infos.front();
    EXPECT_EQ(row(*m, id).infoText(), "200 KB - Download Completed");

    const int missing = m->start(url("downloads/nothing.bin"), dir / "nothing.bin");
    ASSERT_TRUE(waitFor(*m, missing, State::cancelled));
    // A 404 cancels the entry with this exact error and leaves no partial file.
    EXPECT_EQ(row(*m, missing).error, "the server answered 404");
    EXPECT_FALSE(fs::exists(dir / "nothing.bin.part"));
    files.put("nothing.bin", "now here");
    // toggle on a cancelled entry starts it again and returns true.
    EXPECT_TRUE(m->toggle(missing)); // retry
    ASSERT_TRUE(waitFor(*m, missing, State::done)) << row(*m, missing).error;
    EXPECT_EQ(readFile(dir / "nothing.bin"), "now here");

    // clear removes every entry, finished and cancelled alike.
    m->clear();
    EXPECT_TRUE(m->downloaders().empty());
}

} // namespace
