/*
 * Keeps the upload journal in an SQLite database with two connections: a writer used under the
 * `writing_` mutex and a reader used by the queries. WAL mode lets the reader query while the
 * writer holds a transaction. Each `commit` inserts rows and deletes ids in one transaction. A
 * commit that adds rows is synced at FULL; a removal-only commit drops to NORMAL for that
 * transaction. File names are stored newline-joined in one column and split back on read.
 */
#include "evidence/Journal.h"

#include "platform/UserFolders.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace veyla::evidence {

namespace {

// Owns one prepared statement and finalizes it on scope exit. `s` stays null when preparing fails,
// so every caller checks it before use.
struct Statement {
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    sqlite3_stmt* s = nullptr;
};

// Joins names with a newline between them, e.g. {"a","b"} gives "a\nb"; an empty vector gives "".
std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : "\n") + n;
    return out;
}

// Reverses `joined`: "a\nb" gives {"a","b"} and "" gives nothing. A trailing newline adds no empty
// name, because "a\n" stops once `at` reaches the end.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

// Reads the column as a blob, so text and blob columns both come back byte for byte, embedded
// zeros included; SQL NULL gives an empty string.
std::string column(sqlite3_stmt* s, int i)
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

} // namespace

std::filesystem::path Journal::defaultFile()
{
    return platform::stateFolder() / "veyla" / "evidence.sqlite";
}

std::unique_ptr<Journal> Journal::open(const std::filesystem::path& file, std::string& error)
{
    std::error_code ec;
    // Failure here is not reported; opening the database below reports it instead.
    std::filesystem::create_directories(file.parent_path(), ec);
    // SQLite gives its -wal and -shm files the rights of the database file.
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0)
        ::close(fd);
    // FULLMUTEX lets a connection be used from the worker and the loop. The busy timeout makes one
    // connection wait up to 5000 ms for the other's lock instead of failing at once. A failed open
    // may still return a handle, which supplies the message.
    auto connect = [&](sqlite3*& db) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            return true;
        }
        error = "Cannot open the evidence journal " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        db = nullptr;
        return false;
    };
    sqlite3* db = nullptr;
    if (!connect(db))
        return nullptr;
    // A Journal with no reader, used only to set up the schema; if setup fails it closes `db` on
    // return.
    Journal probe(db, nullptr);
    if (!probe.exec("PRAGMA journal_mode=WAL") || !probe.exec("PRAGMA synchronous=FULL") ||
        !probe.exec("CREATE TABLE IF NOT EXISTS uploads(id INTEGER PRIMARY KEY AUTOINCREMENT, run TEXT NOT NULL, "
                    "created INTEGER NOT NULL, kind TEXT NOT NULL, bytes INTEGER NOT NULL, files TEXT NOT NULL, "
                    "origin TEXT NOT NULL, manifest BLOB NOT NULL, parts BLOB NOT NULL DEFAULT x'')")) {
        error = "Cannot open the evidence journal " + file.string() + ": " + probe.error_;
        return nullptr;
    }
    // A journal of an earlier version has no parts: its files are all in the spool.
    if (!probe.hasColumn("parts") && !probe.exec("ALTER TABLE uploads ADD COLUMN parts BLOB NOT NULL DEFAULT x''")) {
        error = "Cannot open the evidence journal " + file.string() + ": " + probe.error_;
        return nullptr;
    }
    // A second connection for `select` and `totals`, so reads never wait on `writing_`.
    sqlite3* reader = nullptr;
    if (!connect(reader))
        return nullptr;
    // Detaches `db` from the probe so its destructor does not close the handle passed to the
    // returned Journal.
    probe.db_ = nullptr;
    return std::unique_ptr<Journal>(new Journal(db, reader));
}

Journal::~Journal()
{
    sqlite3_close(reader_);
    sqlite3_close(db_);
}

bool Journal::hasColumn(const char* name) const
{
    Statement st(db_, "SELECT COUNT(*) FROM pragma_table_info('uploads') WHERE name = ?");
    if (!st.s)
        return false;
    sqlite3_bind_text(st.s, 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(st.s) == SQLITE_ROW && sqlite3_column_int(st.s, 0) > 0;
}

// Prefers the message `sqlite3_exec` produced and falls back to the connection's last error.
bool Journal::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

// A `created` of 0 means now, in seconds since the epoch. `parts` is bound without copying, which
// holds because `e` outlives the step.
bool Journal::insert(const Entry& e)
{
    Statement st(db_, "INSERT INTO uploads(run, created, kind, bytes, files, origin, manifest, parts) VALUES(?,?,?,?,?,?,?,?)");
    if (!st.s) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    const std::string files = joined(e.files);
    const std::int64_t created =
        e.created ? e.created
                  : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    sqlite3_bind_text(st.s, 1, e.run.data(), static_cast<int>(e.run.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 2, created);
    sqlite3_bind_text(st.s, 3, e.kind.data(), static_cast<int>(e.kind.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 4, static_cast<sqlite3_int64>(e.bytes));
    sqlite3_bind_text(st.s, 5, files.data(), static_cast<int>(files.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 6, e.origin.data(), static_cast<int>(e.origin.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.s, 7, e.manifest.data(), static_cast<int>(e.manifest.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.s, 8, e.parts.data(), static_cast<int>(e.parts.size()), SQLITE_STATIC);
    if (sqlite3_step(st.s) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// Returns the new ids in the order of `added`, or nothing, with `error_` kept from the failing
// step. BEGIN IMMEDIATE takes the write lock up front, so the busy timeout applies there rather
// than partway through the inserts.
std::optional<std::vector<std::int64_t>> Journal::commit(const std::vector<const Entry*>& added, const std::vector<std::int64_t>& removed)
{
    std::lock_guard lock(writing_);
    // Only a commit that adds rows waits for the disk: a removal lost to a power cut costs one
    // upload sent twice, never one lost (the next synced commit or checkpoint carries it).
    if (added.empty())
        exec("PRAGMA synchronous=NORMAL");
    auto restore = [&] {
        if (added.empty())
            exec("PRAGMA synchronous=FULL");
    };
    if (!exec("BEGIN IMMEDIATE")) {
        restore();
        return std::nullopt;
    }
    std::vector<std::int64_t> ids;
    bool ok = true;
    for (const auto* e : added) {
        if (!(ok = insert(*e)))
            break;
        // Read right after each insert and under `writing_`, so each id belongs to its entry.
        ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    if (ok) {
        Statement st(db_, "DELETE FROM uploads WHERE id = ?");
        ok = st.s != nullptr;
        for (std::size_t i = 0; ok && i < removed.size(); ++i) {
            // Resetting lets one prepared DELETE serve every id. An id with no row still steps to
            // DONE, so repeated or already removed ids do not fail the commit.
            sqlite3_reset(st.s);
            sqlite3_bind_int64(st.s, 1, removed[i]);
            ok = sqlite3_step(st.s) == SQLITE_DONE;
        }
        if (!ok)
            error_ = sqlite3_errmsg(db_);
    }
    if (!ok || !exec("COMMIT")) {
        // ROLLBACK may overwrite `error_`, so the first failure's message is saved and put back.
        const std::string why = error_;
        exec("ROLLBACK");
        error_ = why;
        restore();
        return std::nullopt;
    }
    restore();
    return ids;
}

// A single-row, synced commit; its one id is the new row's.
std::optional<std::int64_t> Journal::add(const Entry& e)
{
    auto ids = commit({&e}, {});
    if (!ids)
        return std::nullopt;
    return ids->front();
}

// A removal-only commit, so it runs at NORMAL; it also returns true when no row had that id.
bool Journal::remove(std::int64_t id)
{
    return commit({}, {id}).has_value();
}

// An `id` of 0 binds nothing and serves the unparameterized query. The column order here must
// match the SELECT lists in `entries` and `find`.
std::vector<Journal::Entry> Journal::select(const char* sql, std::int64_t id) const
{
    std::vector<Entry> out;
    Statement st(reader_, sql);
    if (!st.s)
        return out;
    if (id)
        sqlite3_bind_int64(st.s, 1, id);
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        Entry e;
        e.id = sqlite3_column_int64(st.s, 0);
        e.run = column(st.s, 1);
        e.created = sqlite3_column_int64(st.s, 2);
        e.kind = column(st.s, 3);
        e.bytes = static_cast<std::uint64_t>(sqlite3_column_int64(st.s, 4));
        e.files = split(column(st.s, 5));
        e.origin = column(st.s, 6);
        e.manifest = column(st.s, 7);
        e.parts = column(st.s, 8);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Journal::Entry> Journal::entries() const
{
    return select("SELECT id, run, created, kind, bytes, files, origin, manifest, parts FROM uploads ORDER BY id", 0);
}

std::optional<Journal::Entry> Journal::find(std::int64_t id) const
{
    auto found = select("SELECT id, run, created, kind, bytes, files, origin, manifest, parts FROM uploads WHERE id = ?", id);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

// COALESCE gives 0 bytes on an empty table instead of NULL; a failed query leaves both totals at
// zero.
Journal::Totals Journal::totals() const
{
    Totals t;
    Statement st(reader_, "SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM uploads");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) {
        t.count = static_cast<std::size_t>(sqlite3_column_int64(st.s, 0));
        t.bytes = static_cast<std::uint64_t>(sqlite3_column_int64(st.s, 1));
    }
    return t;
}

int Journal::synchronousLevel() const
{
    std::lock_guard lock(writing_);
    Statement st(db_, "PRAGMA synchronous");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW)
        return sqlite3_column_int(st.s, 0);
    return -1;
}

} // namespace veyla::evidence
