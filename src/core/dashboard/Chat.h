#pragma once

#include "platform/Clock.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace veyla {

// The private chat with the instructor for the whole run: kept in memory, never trimmed, never saved.
class Chat {
public:
    struct Message {
        std::string message;
        std::string date; // local "H:m:s", no leading zeros
        bool isMe = false;
        bool operator==(const Message&) const = default;
    };

    std::vector<Message> messages;
    // The messenger window while it exists: told of every line added.
    std::function<void(bool isMe)> didAppend;

    void append(Message message);

    // "H:m:s" of a broken-down time (9:5:7).
    static std::string timeText(const std::tm& time);
    // "H:m:s" of a moment in the machine's local time.
    static std::string timeText(platform::Clock::WallTime time);
};

} // namespace veyla
