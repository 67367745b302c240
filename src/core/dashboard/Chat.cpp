/*
 * Keeps the chat lines in order and formats their times as unpadded H:m:s, converting wall-clock
 * moments to local time first.
 */
#include "dashboard/Chat.h"

namespace veyla {

void Chat::append(Message message)
{
    messages.push_back(std::move(message));
    // The callback runs after the push, so it can read the new line as messages.back().
    if (didAppend)
        didAppend(messages.back().isMe);
}

std::string Chat::timeText(const std::tm& time)
{
    return std::to_string(time.tm_hour) + ":" + std::to_string(time.tm_min) + ":" + std::to_string(time.tm_sec);
}

std::string Chat::timeText(platform::Clock::WallTime time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return timeText(local);
}

} // namespace veyla
