#include "evidence/Journal.h"

#include "platform/UserFolders.h"

#include <sqlite3.h>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace veyla::evidence {

namespace {

struct Statement {
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    sqlite3_stmt* s = nullptr;
};

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : "\n") + n;
    return out;
}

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
    std::filesystem::create_directories(file.parent_path(), ec);
    // SQLite gives its -wal and -shm files the rights of the database file.
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        error = "Cannot open the evidence journal " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    std::unique_ptr<Journal> journal(new Journal(db));
    if (!journal->exec("PRAGMA journal_mode=WAL") || !journal->exec("PRAGMA synchronous=FULL") ||
        !journal->exec("CREATE TABLE IF NOT EXISTS uploads(id INTEGER PRIMARY KEY AUTOINCREMENT, run TEXT NOT NULL, "
                       "created INTEGER NOT NULL, kind TEXT NOT NULL, bytes INTEGER NOT NULL, files TEXT NOT NULL, "
                       "origin TEXT NOT NULL, manifest BLOB NOT NULL)")) {
        error = "Cannot open the evidence journal " + file.string() + ": " + journal->error_;
        return nullptr;
    }
    return journal;
}

Journal::~Journal()
{
    sqlite3_close(db_);
}

bool Journal::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

std::optional<std::int64_t> Journal::add(const Entry& e)
{
    Statement st(db_, "INSERT INTO uploads(run, created, kind, bytes, files, origin, manifest) VALUES(?,?,?,?,?,?,?)");
    if (!st.s) {
        error_ = sqlite3_errmsg(db_);
        return std::nullopt;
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
    if (sqlite3_step(st.s) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool Journal::remove(std::int64_t id)
{
    // A removal lost to a power cut costs one upload sent twice, never one lost: it need not
    // wait for the disk (the next synced commit or checkpoint carries it).
    exec("PRAGMA synchronous=NORMAL");
    bool ok = false;
    {
        Statement st(db_, "DELETE FROM uploads WHERE id = ?");
        if (st.s) {
            sqlite3_bind_int64(st.s, 1, id);
            ok = sqlite3_step(st.s) == SQLITE_DONE;
            if (!ok)
                error_ = sqlite3_errmsg(db_);
        }
    }
    exec("PRAGMA synchronous=FULL");
    return ok;
}

std::vector<Journal::Entry> Journal::select(const char* sql, std::int64_t id) const
{
    std::vector<Entry> out;
    Statement st(db_, sql);
    if (!st.s) {
        error_ = sqlite3_errmsg(db_);
        return out;
    }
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
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Journal::Entry> Journal::entries() const
{
    return select("SELECT id, run, created, kind, bytes, files, origin, manifest FROM uploads ORDER BY id", 0);
}

std::optional<Journal::Entry> Journal::find(std::int64_t id) const
{
    auto found = select("SELECT id, run, created, kind, bytes, files, origin, manifest FROM uploads WHERE id = ?", id);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

Journal::Totals Journal::totals() const
{
    Totals t;
    Statement st(db_, "SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM uploads");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) {
        t.count = static_cast<std::size_t>(sqlite3_column_int64(st.s, 0));
        t.bytes = static_cast<std::uint64_t>(sqlite3_column_int64(st.s, 1));
    }
    return t;
}

int Journal::synchronousLevel() const
{
    Statement st(db_, "PRAGMA synchronous");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW)
        return sqlite3_column_int(st.s, 0);
    return -1;
}

} // namespace veyla::evidence
