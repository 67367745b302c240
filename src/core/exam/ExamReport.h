#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

// The exam's report: one row per cheating episode and the flags that say what reached the
// server at the end. Read as Exam::Report.
class ExamReport {
public:
    // In report order: the CSV groups its rows by this order.
    enum class CheatingType { program, audio, visual, internet, mobileCompanionConnection };

    // "Program", "Audio", "Visual", "Internet", "Mobile Companion Connection".
    static std::string rawValue(CheatingType type);
    // Exactly one of the five raw values (case-sensitive), else nothing.
    static std::optional<CheatingType> cheatingType(std::string_view raw);
    // The evidence video name prefix: "Program_cheat_<code>_", "Audio_cheat_<code>_",
    // "Face_cheat_<code>_", "Internet_", "Mobile_Companion_Connection_".
    static std::string fileNamePrefix(CheatingType type, std::int64_t studentCode);

    // One report row.
    struct Excel {
        CheatingType type = CheatingType::program;
        int attempt = 0;
        std::string startTime; // local "H:m:s"
        std::string endTime;
        std::string duration;  // "0:42", "12:5", "1:0:7"
        std::string desc;

        // Times in the local time zone; `end` absent means `now`.
        static Excel make(CheatingType type, int attempt, platform::Clock::WallTime start,
                          std::optional<platform::Clock::WallTime> end, platform::Clock::WallTime now,
                          const std::optional<std::string>& desc = std::nullopt);
        static std::string durationText(std::int64_t seconds);

        friend bool operator==(const Excel&, const Excel&) = default;
    };

    bool isExcelReportSent = false;
    bool isExamFilesSent = false;
    bool isExamAnswersSent = false;
    bool isNeedToSend = false;
    std::vector<Excel> excel;
    // Evidence videos still being composed: they are not in the recordings folder yet, but
    // the exam is not over for the server until they are sent.
    int videosInProgress = 0;
    // Exam files the server kept refusing: their encrypted copies, kept in the home event folder.
    std::vector<std::filesystem::path> keptFiles;

    // What the close screen says about keptFiles; absent when every file reached the server.
    std::optional<std::string> keptFilesNotice() const;

    // The CSV text: header line, then one line per row grouped by type and ordered by attempt
    // (stable), no quoting, no final line break.
    std::string csvText() const;
    // The CSV as UTF-8 bytes; absent only when it cannot be encoded.
    std::optional<std::string> csvData() const;

    // Report sent, no video left in `recordingsFolder` or being composed, files sent and, unless the event runs
    // on its own exam page (`withURL`), the in-app answers sent.
    bool isAllSent(const std::filesystem::path& recordingsFolder, bool withURL) const;
    bool hasVideosLeft(const std::filesystem::path& recordingsFolder) const;
};

} // namespace veyla
