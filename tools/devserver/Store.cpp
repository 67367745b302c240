/*
 * Keeps the dev server's records in one SQLite connection: opening the store creates the tables,
 * and each public method takes the store's mutex around its statements. Inserts and lookups go
 * through the small Statement wrapper, which prepares, binds, steps and finalizes one statement
 * and throws on any SQLite error. The admin listings go through query, which turns every result
 * row into a JSON object keyed by column name. Student codes come from an AUTOINCREMENT counter
 * that clear leaves alone, so wiping the tables never reuses a code.
 */
#include "Store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace veyla::devserver {

namespace {

// A prepared statement that finalizes itself.
class Statement {
public:
    // The -1 length makes SQLite read the SQL up to its terminating NUL; a failed prepare throws
    // before the object exists, so the destructor never runs for it.
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary
    // string may be passed and still be bound when step runs later.
    Statement& bind(int i, const std::string& text)
    {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, std::int64_t value)
    {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    Statement& bind(int i, double value)
    {
        sqlite3_bind_double(stmt_, i, value);
        return *this;
    }
    // Returns true while a row is ready and false once the statement is done; busy or constraint
    // errors throw with the connection's message.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    sqlite3_stmt* get() { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Reads the byte count after the text, so embedded NUL bytes are kept; a NULL column gives an
// empty string.
std::string columnText(sqlite3_stmt* s, int i)
{
    const auto* text = sqlite3_column_text(s, i);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// Expects the columns in the order code, event, name, started_at; a NULL started_at leaves
// startedAt empty, meaning the student has not started.
Store::Student readStudent(sqlite3_stmt* s)
{
    Store::Student st;
    st.code = sqlite3_column_int64(s, 0);
    st.event = columnText(s, 1);
    st.name = columnText(s, 2);
    if (sqlite3_column_type(s, 3) != SQLITE_NULL)
        st.startedAt = sqlite3_column_double(s, 3);
    return st;
}

} // namespace

Store::Store(const std::filesystem::path& file)
{
    // sqlite3_open can hand back a connection even when it fails, so it is closed before throwing;
    // a null handle means SQLite could not allocate one.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
    // Waits up to 5000 ms for a lock held elsewhere before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // A development index: losing the last rows to a power cut is fine, an fsync per upload is not.
    exec("PRAGMA synchronous=NORMAL");
    // UNIQUE(event, name) is what lets join use INSERT OR IGNORE: a second join with the same pair
    // inserts nothing and keeps the first code.
    exec("CREATE TABLE IF NOT EXISTS students(code INTEGER PRIMARY KEY AUTOINCREMENT, event TEXT NOT NULL,"
         " name TEXT NOT NULL, started_at REAL, joined_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(event, name))");
    // Student codes look like the server's: four digits and up.
    exec("INSERT OR IGNORE INTO sqlite_sequence(name, seq) SELECT 'students', 1000 WHERE NOT EXISTS"
         " (SELECT 1 FROM sqlite_sequence WHERE name = 'students')");
    // request_id ties every file to the request it arrived with; answers uses it to list an
    // answer's files.
    exec("CREATE TABLE IF NOT EXISTS uploads(id INTEGER PRIMARY KEY AUTOINCREMENT, request_id INTEGER, endpoint TEXT,"
         " event TEXT, student TEXT, field TEXT, file_name TEXT, stored_path TEXT, size INTEGER, params TEXT,"
         " received_at TEXT DEFAULT CURRENT_TIMESTAMP)");
    exec("CREATE TABLE IF NOT EXISTS chats(id INTEGER PRIMARY KEY AUTOINCREMENT, request_id INTEGER, event TEXT,"
         " student TEXT, message TEXT, received_at TEXT DEFAULT CURRENT_TIMESTAMP)");
    exec("CREATE TABLE IF NOT EXISTS answers(id INTEGER PRIMARY KEY AUTOINCREMENT, request_id INTEGER, event TEXT,"
         " student TEXT, class_id TEXT, answers TEXT, received_at TEXT DEFAULT CURRENT_TIMESTAMP)");
    exec("CREATE TABLE IF NOT EXISTS sent(id INTEGER PRIMARY KEY AUTOINCREMENT, event TEXT, student TEXT, type TEXT,"
         " message TEXT, sent_at TEXT DEFAULT CURRENT_TIMESTAMP)");
}

Store::~Store() { sqlite3_close(db_); }

// sqlite3_exec runs every statement in the text in turn, which clear relies on to delete five
// tables in one call; the error text SQLite allocates is freed before throwing.
void Store::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + message);
    }
}

// Both statements run under one lock, so the SELECT finds the row that was just inserted or was
// already there, and its step always yields that row.
Store::Student Store::join(const std::string& event, const std::string& name)
{
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT OR IGNORE INTO students(event, name) VALUES(?, ?)").bind(1, event).bind(2, name).step();
    Statement s(db_, "SELECT code, event, name, started_at FROM students WHERE event = ? AND name = ?");
    s.bind(1, event).bind(2, name);
    s.step();
    return readStudent(s.get());
}

std::optional<Store::Student> Store::student(const std::string& event, const std::string& name)
{
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT code, event, name, started_at FROM students WHERE event = ? AND name = ?");
    s.bind(1, event).bind(2, name);
    if (!s.step())
        return std::nullopt;
    return readStudent(s.get());
}

std::optional<Store::Student> Store::studentByCode(std::int64_t code)
{
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT code, event, name, started_at FROM students WHERE code = ?");
    s.bind(1, code);
    if (!s.step())
        return std::nullopt;
    return readStudent(s.get());
}

// join takes the mutex itself and std::mutex is not recursive, so it must run before this lock is
// taken. The IS NULL condition keeps the first start: starting at 100.0 and again at 250.0 leaves
// started_at at 100.0, and both calls return 100.0.
Store::Student Store::start(const std::string& event, const std::string& name, double now)
{
    join(event, name);
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE students SET started_at = ? WHERE event = ? AND name = ? AND started_at IS NULL")
        .bind(1, now)
        .bind(2, event)
        .bind(3, name)
        .step();
    Statement s(db_, "SELECT code, event, name, started_at FROM students WHERE event = ? AND name = ?");
    s.bind(1, event).bind(2, name);
    s.step();
    return readStudent(s.get());
}

// The row id is read while the lock is still held, so it is the id of this insert and not of
// another thread's.
std::int64_t Store::addUpload(const Upload& u)
{
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO uploads(request_id, endpoint, event, student, field, file_name, stored_path, size, params)"
                     " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, u.requestId).bind(2, u.endpoint).bind(3, u.event).bind(4, u.student).bind(5, u.field);
    s.bind(6, u.fileName).bind(7, u.storedPath).bind(8, static_cast<std::int64_t>(u.size));
    // The replace handler swaps invalid UTF-8 for replacement characters instead of throwing, so
    // odd form fields still get stored.
    s.bind(9, u.params.dump(-1, ' ', false, Json::error_handler_t::replace));
    s.step();
    return sqlite3_last_insert_rowid(db_);
}

void Store::addChat(std::int64_t requestId, const std::string& event, const std::string& student, const std::string& message)
{
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO chats(request_id, event, student, message) VALUES(?, ?, ?, ?)")
        .bind(1, requestId)
        .bind(2, event)
        .bind(3, student)
        .bind(4, message)
        .step();
}

void Store::addAnswers(std::int64_t requestId, const std::string& event, const std::string& student, const std::string& classId,
                       const std::string& answers)
{
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO answers(request_id, event, student, class_id, answers) VALUES(?, ?, ?, ?, ?)")
        .bind(1, requestId)
        .bind(2, event)
        .bind(3, student)
        .bind(4, classId)
        .bind(5, answers)
        .step();
}

void Store::addSent(const std::string& event, const std::string& student, const std::string& type, const std::string& message)
{
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO sent(event, student, type, message) VALUES(?, ?, ?, ?)")
        .bind(1, event)
        .bind(2, student)
        .bind(3, type)
        .bind(4, message)
        .step();
}

// Each value's JSON type follows the SQLite type of that cell, so one column can come out as a
// number in one row and as text in another; BLOBs fall to the default case and become text.
Json Store::query(const char* sql)
{
    std::lock_guard lock(mutex_);
    Statement s(db_, sql);
    Json rows = Json::array();
    while (s.step()) {
        Json row = Json::object();
        const int n = sqlite3_column_count(s.get());
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(s.get(), i);
            switch (sqlite3_column_type(s.get(), i)) {
            case SQLITE_INTEGER: row[name] = sqlite3_column_int64(s.get(), i); break;
            case SQLITE_FLOAT: row[name] = sqlite3_column_double(s.get(), i); break;
            case SQLITE_NULL: row[name] = nullptr; break;
            default: row[name] = columnText(s.get(), i); break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Json Store::students() { return query("SELECT code, event, name, started_at, joined_at FROM students ORDER BY code"); }

// params is stored as JSON text and parsed back here; a text that does not parse becomes a
// discarded value instead of throwing.
Json Store::uploads()
{
    Json rows = query("SELECT id, request_id, endpoint, event, student, field, file_name, stored_path, size, params, received_at"
                      " FROM uploads ORDER BY id");
    for (auto& row : rows)
        row["params"] = Json::parse(row["params"].get<std::string>(), nullptr, false);
    return rows;
}

Json Store::chats() { return query("SELECT id, request_id, event, student, message, received_at FROM chats ORDER BY id"); }

Json Store::sent() { return query("SELECT id, event, student, type, message, sent_at FROM sent ORDER BY id"); }

Json Store::answers()
{
    // query releases the mutex before returning, and each pass of the loop takes it again for its
    // own statement; holding it across the query call would deadlock.
    Json rows = query("SELECT id, request_id, event, student, class_id, answers, received_at FROM answers ORDER BY id");
    for (auto& row : rows) {
        // Kept as received; shown parsed when it is JSON.
        Json parsed = Json::parse(row["answers"].get<std::string>(), nullptr, false);
        if (!parsed.is_discarded())
            row["answersParsed"] = std::move(parsed);
        // The answer files that came with the same request, by their part names ("file_0", ...).
        row["files"] = Json::array();
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT field, file_name, stored_path, size FROM uploads WHERE request_id = ? ORDER BY id");
        s.bind(1, row["request_id"].get<std::int64_t>());
        while (s.step())
            row["files"].push_back({{"field", columnText(s.get(), 0)}, {"fileName", columnText(s.get(), 1)},
                                    {"storedPath", columnText(s.get(), 2)}, {"size", sqlite3_column_int64(s.get(), 3)}});
    }
    return rows;
}

// sqlite_sequence is not cleared, so codes keep counting up after a reset.
void Store::clear()
{
    std::lock_guard lock(mutex_);
    exec("DELETE FROM students; DELETE FROM uploads; DELETE FROM chats; DELETE FROM answers; DELETE FROM sent");
}

} // namespace veyla::devserver
