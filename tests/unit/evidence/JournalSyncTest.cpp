// Power loss: whatever the journal wrote for an upload must have reached the disk (fsync)
// before the upload is handed back to be sent; a sync that fails must not count as kept.
// SQLite runs over a file layer of the test's own that notes, per file, bytes written since
// the last sync, and can make every sync fail.
#include "evidence/EvidenceSpool.h"

#include "ManualLoop.h"
#include "SpoolFixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>

namespace veyla::evidence {
namespace {

namespace fs = std::filesystem;
using test::readFile;

struct Disk {
    std::mutex mutex;
    std::map<std::string, bool> unsynced; // journal file -> written since its last sync
    std::atomic<int> syncs{0};
    std::atomic<bool> failSyncs{false};

    std::vector<std::string> dirtyFiles()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [name, dirty] : unsynced)
            if (dirty)
                out.push_back(name);
        return out;
    }
    void mark(const char* name, bool dirty)
    {
        if (!name)
            return;
        std::lock_guard lock(mutex);
        unsynced[name] = dirty;
    }
};
Disk disk;
sqlite3_vfs* realVfs = nullptr;

struct WatchedFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name; // valid until close; null for SQLite's nameless temporary files
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<WatchedFile*>(f)->real; }

int watchedClose(sqlite3_file* f)
{
    auto* w = reinterpret_cast<WatchedFile*>(f);
    const int rc = w->real->pMethods ? w->real->pMethods->xClose(w->real) : SQLITE_OK;
    return rc;
}
int watchedRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), out, n, at); }
int watchedWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at)
{
    disk.mark(reinterpret_cast<WatchedFile*>(f)->name, true);
    return real(f)->pMethods->xWrite(real(f), in, n, at);
}
int watchedTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    disk.mark(reinterpret_cast<WatchedFile*>(f)->name, true);
    return real(f)->pMethods->xTruncate(real(f), size);
}
int watchedSync(sqlite3_file* f, int flags)
{
    if (disk.failSyncs)
        return SQLITE_IOERR_FSYNC;
    const int rc = real(f)->pMethods->xSync(real(f), flags);
    if (rc == SQLITE_OK) {
        ++disk.syncs;
        disk.mark(reinterpret_cast<WatchedFile*>(f)->name, false);
    }
    return rc;
}
int watchedFileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int watchedLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int watchedUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int watchedCheckReserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int watchedFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int watchedSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int watchedCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int watchedShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int watchedShmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void watchedShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int watchedShmUnmap(sqlite3_file* f, int drop) { return real(f)->pMethods->xShmUnmap(real(f), drop); }
int watchedFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out)
{
    // Writes through a memory map would bypass the note-taking: none are handed out.
    (void)f, (void)at, (void)n;
    *out = nullptr;
    return SQLITE_OK;
}
int watchedUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p)
{
    (void)f, (void)at, (void)p;
    return SQLITE_OK;
}

const sqlite3_io_methods watchedMethods = {
    3,           watchedClose,        watchedRead,          watchedWrite,          watchedTruncate,   watchedSync,
    watchedFileSize, watchedLock,     watchedUnlock,        watchedCheckReserved,  watchedFileControl, watchedSectorSize,
    watchedCharacteristics, watchedShmMap, watchedShmLock, watchedShmBarrier,    watchedShmUnmap,   watchedFetch,
    watchedUnfetch,
};

int watchedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    (void)vfs;
    auto* w = reinterpret_cast<WatchedFile*>(f);
    w->real = reinterpret_cast<sqlite3_file*>(w + 1);
    w->name = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) ? name : nullptr;
    const int rc = realVfs->xOpen(realVfs, name, w->real, flags, outFlags);
    w->base.pMethods = rc == SQLITE_OK ? &watchedMethods : nullptr;
    return rc;
}

sqlite3_vfs watchedVfs;

// Installs the watched file layer as SQLite's default for the whole test program.
void watchTheDisk()
{
    if (realVfs)
        return;
    realVfs = sqlite3_vfs_find(nullptr);
    watchedVfs = *realVfs;
    watchedVfs.zName = "watched";
    watchedVfs.szOsFile = static_cast<int>(sizeof(WatchedFile)) + realVfs->szOsFile;
    watchedVfs.xOpen = watchedOpen;
    watchedVfs.pAppData = nullptr;
    ASSERT_EQ(sqlite3_vfs_register(&watchedVfs, 1), SQLITE_OK);
}


TEST(JournalSync, EveryUploadIsOnTheDiskBeforeItIsHandedBackToBeSent)
{
    watchTheDisk();
    SpoolFixture s;
    // On the caller's thread, a small picture (in its row) and a large one (a spool file of its own).
    auto spool = s.open();
    for (const std::size_t size : {std::size_t(2000), std::size_t(900 * 1024)}) {
        auto request = s.picture("shot.jpg", std::string(size, 'p'));
        const int syncsBefore = disk.syncs;
        EXPECT_NE(spool->keep(request, UploadKeeper::Source::consume), 0u);
        EXPECT_GT(disk.syncs, syncsBefore);
        EXPECT_TRUE(disk.dirtyFiles().empty()) << "unsynced journal bytes: " << disk.dirtyFiles().front();
    }
    spool.reset();

    // Through the worker: the loop hears of each upload only once its rows are synced. One at a
    // time, so that no later batch is being written while the loop looks.
    test::ManualLoop loop;
    spool = s.open(&loop);
    int handedBack = 0;
    for (int i = 0; i < 6; ++i) {
        spool->keepThen(s.picture("p" + std::to_string(i) + ".jpg", std::string(3000, 'q')), UploadKeeper::Source::consume,
                        [&](UploadKeeper::Ticket ticket, HTTPRequest) {
                            EXPECT_NE(ticket, 0u);
                            EXPECT_TRUE(disk.dirtyFiles().empty()) << "handed back before its journal row was synced";
                            ++handedBack;
                        });
        ASSERT_TRUE(loop.waitUntil([&] { return handedBack == i + 1; }));
    }
    EXPECT_EQ(spool->waiting().count, 8u);
}

TEST(JournalSync, ASyncThatFailsIsNotTakenForAKeptUploadWhichGoesOutFromItsOwnBytes)
{
    watchTheDisk();
    SpoolFixture s;
    auto spool = s.open();
    auto request = s.picture("shot.jpg", "PICTURE-BYTES");
    const auto wire = request.body->bytes();
    disk.failSyncs = true;
    const auto ticket = spool->keep(request, UploadKeeper::Source::consume);
    disk.failSyncs = false;
    EXPECT_EQ(ticket, 0u) << "a journal that could not be synced keeps nothing";
    EXPECT_EQ(request.body->bytes(), wire) << "sent as it is";
    EXPECT_EQ(readFile(s.dir / "shot.jpg"), "PICTURE-BYTES") << "the plain file stays: it is the only copy";
}

} // namespace
} // namespace veyla::evidence
