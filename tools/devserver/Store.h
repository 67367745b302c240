#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace veyla::devserver {

using Json = nlohmann::json;

// The server's records in SQLite: registered students, stored uploads, chat messages and
// exam answers. One connection, one lock: requests arrive on many threads.
class Store {
public:
    explicit Store(const std::filesystem::path& file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    struct Student {
        std::int64_t code = 0;
        std::string event;
        std::string name;
        std::optional<double> startedAt; // seconds since the epoch
    };
    // Registers the name for the event (or finds it); codes are never reused.
    Student join(const std::string& event, const std::string& name);
    std::optional<Student> student(const std::string& event, const std::string& name);
    std::optional<Student> studentByCode(std::int64_t code);
    // Records the first start; later starts keep it.
    Student start(const std::string& event, const std::string& name, double now);

    struct Upload {
        std::int64_t requestId = 0;
        std::string endpoint, event, student, field, fileName, storedPath;
        std::uint64_t size = 0;
        Json params;
    };
    std::int64_t addUpload(const Upload& upload);
    void addChat(std::int64_t requestId, const std::string& event, const std::string& student, const std::string& message);
    void addAnswers(std::int64_t requestId, const std::string& event, const std::string& student, const std::string& classId,
                    const std::string& answers);

    // A message the instructor page published: `student` empty for the whole event.
    void addSent(const std::string& event, const std::string& student, const std::string& type, const std::string& message);

    Json students();
    Json uploads();
    Json chats();
    Json answers();
    Json sent();
    void clear();

private:
    void exec(const char* sql);
    Json query(const char* sql);

    std::mutex mutex_; // guards db_
    sqlite3* db_ = nullptr;
};

} // namespace veyla::devserver
