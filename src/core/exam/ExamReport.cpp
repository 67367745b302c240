/*
 * Names each cheating type, the evidence video prefixes and the report rows, and folds the rows
 * and send flags into the CSV upload, the close-screen notice and the all-sent test. rawValue and
 * cheatingType are inverses over the same five cases. Excel::make fixes each row's text once, so
 * csvText only sorts and joins strings.
 */
#include "exam/ExamReport.h"

#include "storage/DateFormatter.h"
#include "storage/Utility.h"

#include <algorithm>

namespace veyla {

std::string ExamReport::rawValue(CheatingType type)
{
    switch (type) {
    case CheatingType::program: return "Program";
    case CheatingType::audio: return "Audio";
    case CheatingType::visual: return "Visual";
    case CheatingType::internet: return "Internet";
    case CheatingType::mobileCompanionConnection: return "Mobile Companion Connection";
    }
    // Reached only by a value outside the five enumerators; it yields an empty string, which
    // cheatingType never matches.
    return {};
}

std::optional<ExamReport::CheatingType> ExamReport::cheatingType(std::string_view raw)
{
    // A linear scan through rawValue, so adding a type to that switch and to this list keeps the
    // two in step.
    for (auto t : {CheatingType::program, CheatingType::audio, CheatingType::visual, CheatingType::internet,
                   CheatingType::mobileCompanionConnection})
        if (rawValue(t) == raw)
            return t;
    return std::nullopt;
}

std::string ExamReport::fileNamePrefix(CheatingType type, std::int64_t studentCode)
{
    const auto code = std::to_string(studentCode);
    switch (type) {
    case CheatingType::program: return "Program_cheat_" + code + "_";
    case CheatingType::audio: return "Audio_cheat_" + code + "_";
    case CheatingType::visual: return "Face_cheat_" + code + "_";
    // Unlike the first three, these two prefixes carry no student code.
    case CheatingType::internet: return "Internet_";
    case CheatingType::mobileCompanionConnection: return "Mobile_Companion_Connection_";
    }
    return {};
}

std::string ExamReport::Excel::durationText(std::int64_t s)
{
    // No zero padding: 42 gives "0:42", 65 gives "1:5", 3725 gives "1:2:5".
    if (s <= 59)
        return "0:" + std::to_string(s);
    if (s <= 3599)
        return std::to_string(s / 60) + ":" + std::to_string(s % 60);
    return std::to_string(s / 3600) + ":" + std::to_string((s / 60) % 60) + ":" + std::to_string(s % 60);
}

ExamReport::Excel ExamReport::Excel::make(CheatingType type, int attempt, platform::Clock::WallTime start,
                                          std::optional<platform::Clock::WallTime> end, platform::Clock::WallTime now,
                                          const std::optional<std::string>& desc)
{
    // Whole seconds only: duration_cast truncates, so 59.9 s reads "0:59".
    const auto finish = end.value_or(now);
    const DateFormatter format("H:m:s");
    Excel row;
    row.type = type;
    row.attempt = attempt;
    row.startTime = format.string(start);
    row.endTime = format.string(finish);
    row.duration = durationText(std::chrono::duration_cast<std::chrono::seconds>(finish - start).count());
    row.desc = desc.value_or("");
    return row;
}

std::string ExamReport::csvText() const
{
    // Sorts a copy, so `excel` keeps its insertion order; stable_sort keeps rows with equal type
    // and attempt in that order.
    auto rows = excel;
    std::stable_sort(rows.begin(), rows.end(), [](const Excel& a, const Excel& b) {
        if (a.type != b.type)
            return a.type < b.type;
        return a.attempt < b.attempt;
    });
    std::string text = "Cheating type,Cheating attempt,Start Time,End Time,Duration (minutes),Description";
    for (const auto& r : rows)
        text += "\n" + rawValue(r.type) + ",Cheating attempt " + std::to_string(r.attempt) + "," + r.startTime + "," + r.endTime +
                "," + r.duration + "," + r.desc;
    return text;
}

std::optional<std::string> ExamReport::csvData() const
{
    // Every piece is already UTF-8 text, so encoding cannot fail.
    return csvText();
}

std::optional<std::string> ExamReport::keptFilesNotice() const
{
    if (keptFiles.empty())
        return std::nullopt;
    const auto& first = keptFiles.front();
    // The folder comes from the first kept file only.
    const auto folder = first.parent_path().string();
    if (keptFiles.size() == 1)
        return "The server did not accept the exam file " + (first.extension() == ".aes" ? first.stem() : first.filename()).string() +
               ". Its encrypted copy is kept in " + folder + ".";
    return "The server did not accept " + std::to_string(keptFiles.size()) + " exam files. Their encrypted copies are kept in " +
           folder + ".";
}

bool ExamReport::hasVideosLeft(const std::filesystem::path& recordingsFolder) const
{
    // Any .mp4 still in the folder counts as unsent, as does a video still being composed.
    return videosInProgress > 0 || Utility::fileCount(recordingsFolder, "mp4") > 0;
}

bool ExamReport::isAllSent(const std::filesystem::path& recordingsFolder, bool withURL) const
{
    return isExcelReportSent && !hasVideosLeft(recordingsFolder) && isExamFilesSent && (withURL || isExamAnswersSent);
}

} // namespace veyla
