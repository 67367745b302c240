/*
 * Reads the forbidden recording-program list from a server answer and matches running programs
 * against the event's forbidden and allowed lists, always comparing lower-cased text. running
 * skips a program whose identity, or whose non-empty shown name, is allowed. names joins the
 * result for an alert.
 */
#include "app/RecordingPrograms.h"

#include <algorithm>

namespace veyla::RecordingPrograms {

std::vector<std::string> fromAnswer(const Json& answer)
{
    std::vector<std::string> list;
    const auto text = json::plainText(answer, "recording_programs_list");
    if (!text)
        return list;
    static const std::string separator = "@#@";
    std::size_t start = 0;
    // The loop runs while start is within the text, so a trailing or doubled separator yields an
    // empty entry that is then dropped; "OBS@#@@#@zoom" gives "obs", "zoom".
    while (start <= text->size()) {
        std::size_t end = text->find(separator, start);
        if (end == std::string::npos)
            end = text->size();
        // Lower-cased here as well as on the running side: the server writes names as shown ("OBS").
        auto entry = json::lowercased(json::trim(std::string_view(*text).substr(start, end - start)));
        if (!entry.empty())
            list.push_back(std::move(entry));
        start = end + separator.size();
    }
    return list;
}

std::vector<Program> running(const Response::Event& event, const std::vector<Program>& programs)
{
    std::vector<Program> found;
    if (event.canRecordScreen)
        return found;
    auto contains = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    for (const auto& program : programs) {
        // A program without an identity can never match the forbidden list, so it is skipped.
        if (program.identity.empty())
            continue;
        const auto identity = json::lowercased(program.identity);
        if (!contains(event.recordingProgramList, identity))
            continue;
        const auto name = program.name ? json::lowercased(*program.name) : std::string();
        if (contains(event.allowedPrograms, identity) || (!name.empty() && contains(event.allowedPrograms, name)))
            continue;
        found.push_back(program);
    }
    return found;
}

std::string names(const std::vector<Program>& programs)
{
    std::string text;
    for (const auto& p : programs) {
        if (!text.empty())
            text += ", ";
        text += p.name.value_or("");
    }
    return text;
}

} // namespace veyla::RecordingPrograms
