#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyla::devserver {

using Json = nlohmann::json;

// Faults injected for tests: what goes wrong, for which path, how many times.
struct Fault {
    std::int64_t id = 0;
    std::string kind; // delay, nonjson, failed, answer, huge, drop, redirect
    std::string path; // empty: every path except the admin API
    int remaining = -1; // answers still affected; negative: until cleared
    double seconds = 0; // delay
    std::string body;   // answer
    std::string contentType = "application/json";
    std::uint64_t bytes = 0; // huge
    bool chunked = false;    // huge: sent without announcing its length
    std::string location;    // redirect: the Location of a 302 answer

    Json toJson() const;
};

class Faults {
public:
    // Throws std::invalid_argument with the reason when the description is not usable.
    Fault add(const Json& description);
    void clear();
    Json list() const;

    // Uses up the faults that apply to one request: the sum of the delays, and the first
    // fault that changes the answer.
    struct Applied {
        double delay = 0;
        std::optional<Fault> answer;
    };
    Applied take(const std::string& path);

private:
    mutable std::mutex mutex_; // guards faults_, nextId_
    std::vector<Fault> faults_;
    std::int64_t nextId_ = 1;
};

// "/a/b/" and "a/b" name the same path.
std::string normalizedPath(std::string path);

} // namespace veyla::devserver
