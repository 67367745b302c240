// The spool and journal on a real file system that fills up: a small tmpfs (skipped where the
// test may not mount one; the unit tests inject the same failure).
#include "TempDir.h"
#include "evidence/EvidenceSpool.h"
#include "evidence/SpoolCipher.h"
#include "evidence/SpoolKey.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace veyla::evidence {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Mounts a 1 MiB tmpfs (mode 0700) at `folder`. Mounting needs privilege, so `mounted` stays false
// where it is refused and the test skips.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    explicit SmallDisk(const fs::path& folder) : at(folder)
    {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH unmounts lazily, so teardown goes ahead even if something still holds a file
        // open on the mount.
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
    }
};

TEST(FullDisk, KeepsTheOldestNeverLeavesHalfAFileAndWarnsOnce)
{
    TempDir dir;
    SmallDisk disk(dir / "state");
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    int warnings = 0;
    EvidenceSpool::Options o;
    // The journal and spool sit on the small disk while the key stays on the normal one, so
    // filling the disk cannot stop the key from being created.
    o.journalFile = disk.at / "evidence.sqlite";
    o.spoolFolder = disk.at / "spool";
    o.keyFile = dir / "config" / "evidence.key";
    o.serverAddress = "http://127.0.0.1:8000/";
    o.diskFull = [&] { ++warnings; };
    std::string error;
    auto spool = EvidenceSpool::open(o, error);
    ASSERT_TRUE(spool) << error;

    std::vector<UploadKeeper::Ticket> kept;
    int refused = 0;
    // Eight pictures of 200 KiB, each filled with a different letter, add up to 1.6 MiB, more than
    // the 1 MiB disk can hold, so later keeps must be refused.
    for (int i = 0; i < 8; ++i) {
        const auto file = dir / ("img" + std::to_string(i) + ".jpg");
        writeFile(file, std::string(200 * 1024, static_cast<char>('a' + i)));
        auto request = HTTPRequest::make(o.serverAddress, "external_notifications/faces/", "POST",
                                         HTTPBody(HTTPBody::File::fromURL("image", file.filename().string(), file), {{"code", "E"}}),
                                         "agent");
        // The body's bytes are taken before keep(), so a refused request can be shown to go out
        // unchanged.
        const std::string wire = request.body->bytes();
        if (const auto ticket = spool->keep(request, UploadKeeper::Source::consume)) {
            kept.push_back(ticket);
        } else {
            ++refused;
            EXPECT_TRUE(fs::exists(file)) << "what cannot be kept is sent from its plain file";
            EXPECT_EQ(request.body->bytes(), wire);
        }
    }
    ASSERT_FALSE(kept.empty());
    ASSERT_GT(refused, 0) << "the disk never filled";
    // Several keeps are refused, but the full-disk warning comes only once.
    EXPECT_EQ(warnings, 1);
    // Earlier pictures are not evicted to make room: the first one kept holds ticket 1.
    EXPECT_EQ(kept.front(), 1u) << "the oldest evidence stays";
    EXPECT_EQ(spool->waiting().count, kept.size());
    // Every file in the spool is whole.
    for (const auto& item : fs::directory_iterator(disk.at / "spool")) {
        // A name starting with "." would be a half-written temporary file.
        EXPECT_NE(item.path().filename().string().front(), '.') << "a temporary was left behind";
        std::string keyError;
        EXPECT_TRUE(SpoolCipher::verify(*SpoolKey::loadOrCreate(o.keyFile, keyError), item.path())) << item.path();
    }
    // Once space comes back, uploads are kept again.
    spool->accepted(kept.back());
    spool->accepted(kept.front());
    const auto file = dir / "later.jpg";
    writeFile(file, "later");
    auto request = HTTPRequest::make(o.serverAddress, "external_notifications/faces/", "POST",
                                     HTTPBody(HTTPBody::File::fromURL("image", "later.jpg", file), {}), "agent");
    EXPECT_NE(spool->keep(request, UploadKeeper::Source::consume), 0u);
}

} // namespace
} // namespace veyla::evidence
