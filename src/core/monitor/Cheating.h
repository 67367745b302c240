#pragma once

#include "exam/ExamReport.h"
#include "monitor/Monitor.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veyla {

// A cheating record: one open episode at a time, numbered evidence images from 25 (the media
// tool puts copies of the title picture in front of them under the lower numbers), video
// splits composed and uploaded, and one report row when the episode closes. Each record is
// touched by its own monitor only.
class Monitor::Cheating {
public:
    Cheating(Context& context, ExamReport::CheatingType type);
    virtual ~Cheating() = default;
    Cheating(const Cheating&) = delete;
    Cheating& operator=(const Cheating&) = delete;

    // The folder of the current episode's images; absent when it cannot be made.
    virtual std::optional<std::filesystem::path> cheatingFolder();
    // Opens an episode, or moves to the next image number of the open one. True when one began.
    virtual bool startCheating();
    // Composes the images collected so far into the next video split. False when no episode is open.
    virtual bool endSplit();
    // Closes the episode with its report row. False when none was open.
    virtual bool endCheating(const std::optional<std::string>& description = std::nullopt);
    virtual void startMonitoring() {}

    bool isCheatRecordStarted = false;
    int currentCheatingAttempt = 0;
    int currentCheatingImageCount = 25;
    int currentCheatingFileName = 1;
    std::optional<platform::Clock::WallTime> cheatingStartedAt;
    std::optional<platform::Clock::WallTime> splitStartedAt;
    ExamReport::CheatingType type;

    // "img" + currentCheatingImageCount + ".jpg" in the episode folder.
    std::optional<std::filesystem::path> currentImagePath();

protected:
    Context& context_;
};

} // namespace veyla
