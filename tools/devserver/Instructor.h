#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace veyla::devserver {

using Json = nlohmann::json;

// The instructor's answers to the student's requests. Each kind of request is decided per
// event and student: allowed or not, visible once `afterSeconds` have passed since the first
// contact (request or poll) and from contact `afterPolls` + 1 on.
class Instructor {
public:
    struct Decision {
        bool allowed = true;
        double afterSeconds = 0;
        int afterPolls = 0;
    };
    static bool isKind(const std::string& kind);
    // Reads {"allowed": b, "afterSeconds": s, "afterPolls": n}; throws std::invalid_argument.
    static Decision parse(const Json& description);

    // An override for every event (`event` empty) or for one.
    void set(const std::string& kind, const std::string& event, Decision decision);
    void clear();
    Json list() const;

    // Counts one contact; the decision when it is visible. `configured` is the event's own
    // "instructor" member, used when no override exists.
    std::optional<bool> contact(const std::string& kind, const std::string& event, const std::string& student,
                                const Json& configured);

private:
    using Clock = std::chrono::steady_clock;
    struct Progress {
        Clock::time_point first;
        int contacts = 0;
    };
    mutable std::mutex mutex_; // guards overrides_, progress_
    std::map<std::pair<std::string, std::string>, Decision> overrides_; // (kind, event)
    std::map<std::tuple<std::string, std::string, std::string>, Progress> progress_;
};

} // namespace veyla::devserver
