#include "storage/Logger.h"

#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"
#include "storage/Utility.h"

namespace veyla {

Logger::Logger(std::optional<std::filesystem::path> logFolder, const platform::Clock& clock)
    : folder_(std::move(logFolder)), clock_(clock)
{
}

Logger::Logger(const GlobalConstants& constants, const platform::Clock& clock) : Logger(constants.logFolder(), clock) {}

Logger::~Logger()
{
    if (file_)
        std::fclose(file_);
}

void Logger::open()
{
    opened_ = true;
    if (!folder_)
        return;
    Utility::makeFolder(*folder_);
    const auto file = *folder_ / (DateFormatter("dd-MM-yyyy").string(clock_.wallNow()) + ".txt");
    path_ = file.string();
    // Append mode: every write lands at the end, also when another run writes the same day.
    file_ = std::fopen(path_.c_str(), "ae");
}

void Logger::log(std::string_view message)
{
    std::lock_guard lock(mutex_);
    if (!opened_)
        open();
    if (!file_)
        return;
    std::string line = DateFormatter("HH:mm:ss").string(clock_.wallNow());
    line += "/> ";
    line += message;
    line += '\n';
    // One write per line under the lock; errors are ignored by design.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

std::string Logger::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

} // namespace veyla
