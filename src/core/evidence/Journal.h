#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace veyla::evidence {

// The record of every upload that has not yet reached the server: SQLite in WAL mode. A commit
// that adds rows is synced (`synchronous=FULL`), so an added row is on the disk before the upload
// is first sent; many rows share one commit (group commit). A removal is not waited for: lost to
// a power cut, it only sends that upload once more. Writes come from one thread at a time (the
// spool's worker); reads go through a connection of their own, so they never wait for a commit.
class Journal {
public:
    struct Entry {
        std::int64_t id = 0;
        std::string run;      // the client run that made it
        std::int64_t created = 0; // seconds since the epoch
        std::string kind;     // "video", "picture", "report", "file", "answers"
        std::uint64_t bytes = 0;  // plain bytes of its files
        std::vector<std::string> files; // spool file names
        std::string origin;   // the plain file it was made from, when one
        std::string manifest; // the sealed request description
        std::string parts;    // the sealed bytes of its small parts, one after another
    };
    struct Totals {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
    };

    // "$XDG_STATE_HOME/veyla/evidence.sqlite".
    static std::filesystem::path defaultFile();

    // Opens or makes the journal (owner-only rights); nothing, with `error`, when it cannot.
    static std::unique_ptr<Journal> open(const std::filesystem::path& file, std::string& error);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The row's id once it is on the disk; nothing when the write failed (a full disk).
    std::optional<std::int64_t> add(const Entry& entry);
    bool remove(std::int64_t id);
    // One transaction: adds `added` (synced), removes the rows `removed`. The ids of the added
    // rows in order, nothing when the transaction failed (then nothing changed).
    std::optional<std::vector<std::int64_t>> commit(const std::vector<const Entry*>& added, const std::vector<std::int64_t>& removed);
    // Oldest first.
    std::vector<Entry> entries() const;
    std::optional<Entry> find(std::int64_t id) const;
    Totals totals() const;
    // `synchronous` as SQLite reports it (2 = FULL).
    int synchronousLevel() const;
    const std::string& lastError() const { return error_; }

private:
    Journal(sqlite3* db, sqlite3* reader) : db_(db), reader_(reader) {}
    bool exec(const char* sql);
    bool hasColumn(const char* name) const;
    bool insert(const Entry& entry);
    std::vector<Entry> select(const char* where, std::int64_t id) const;

    sqlite3* db_;
    sqlite3* reader_;
    mutable std::mutex writing_; // one writer at a time on `db_`
    mutable std::string error_;
};

} // namespace veyla::evidence
