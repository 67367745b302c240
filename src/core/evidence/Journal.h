#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace veyla::evidence {

// The record of every upload that has not yet reached the server: SQLite in WAL mode with
// `synchronous=FULL`, so an added row is on the disk before the upload is first sent. A removal
// is not waited for: lost to a power cut, it only sends that upload once more. Used on the
// main loop only.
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
    // Oldest first.
    std::vector<Entry> entries() const;
    std::optional<Entry> find(std::int64_t id) const;
    Totals totals() const;
    // `synchronous` as SQLite reports it (2 = FULL).
    int synchronousLevel() const;
    const std::string& lastError() const { return error_; }

private:
    explicit Journal(sqlite3* db) : db_(db) {}
    bool exec(const char* sql);
    std::vector<Entry> select(const char* where, std::int64_t id) const;

    sqlite3* db_;
    mutable std::string error_;
};

} // namespace veyla::evidence
