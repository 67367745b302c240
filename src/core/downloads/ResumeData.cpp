/*
 * Stores and reads a download's resume record (address plus ETag and Last-Modified) as JSON and
 * places it under a root folder. decide judges from an answer head whether a partial file is
 * continued, overwritten, restarted or left alone. formatFileSize prints byte counts in decimal
 * units.
 */
#include "downloads/ResumeData.h"

#include "storage/SafePathComponent.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace veyla {

std::string ResumeData::toJson() const
{
    nlohmann::json j = {{"url", url}};
    if (etag)
        j["etag"] = *etag;
    if (lastModified)
        j["last_modified"] = *lastModified;
    // Invalid UTF-8 is replaced rather than throwing, and the text ends with a newline.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<ResumeData> ResumeData::read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions: broken JSON gives a discarded value, which is no object and so
    // gives nullopt.
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object() || !j.contains("url") || !j["url"].is_string())
        return std::nullopt;
    ResumeData data;
    data.url = j["url"].get<std::string>();
    // A missing or non-string validator is simply absent, and decide then cannot append.
    if (auto it = j.find("etag"); it != j.end() && it->is_string())
        data.etag = it->get<std::string>();
    if (auto it = j.find("last_modified"); it != j.end() && it->is_string())
        data.lastModified = it->get<std::string>();
    return data;
}

std::filesystem::path resumeFileFor(const std::filesystem::path& root, const Url& url, const std::filesystem::path& save)
{
    const std::string name = safePathComponent(save.filename().string());
    // Without a host the record sits directly under root, named after the target's filename.
    if (!url.host() || url.host()->empty())
        return root / name;
    // The address's host and path name no folders of their own: "../" in a path or a host
    // stays inside one component.
    return root / safePathComponent(*url.host() + url.path()) / name;
}

ResumeDecision decide(std::int64_t offset, const std::optional<ResumeData>& recorded, const AnswerHead& answer)
{
    // A whole file: write it from the start, whatever was asked.
    if (answer.status == 200)
        return ResumeDecision::fromStart;
    // Error pages, redirects and 416 are refused, and their bodies are ignored.
    if (answer.status != 206)
        return ResumeDecision::refuse;
    // A range starting elsewhere than asked, for example from 0 when 400 bytes were kept, means
    // asking again without a range.
    if (offset <= 0 || !recorded || answer.rangeStart != offset)
        return ResumeDecision::restart;
    // The validator that was sent must come back: a server that ignored If-Range answers
    // a range of another version.
    if (recorded->etag) {
        if (answer.etag != recorded->etag)
            return ResumeDecision::restart;
    } else if (!recorded->lastModified || answer.lastModified != recorded->lastModified) {
        return ResumeDecision::restart;
    }
    return ResumeDecision::append;
}

std::string formatFileSize(std::int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    // Below 1000 counts are exact bytes, for example "999 bytes".
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    auto scaled = [](double value, int decimals, const char* unit) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        std::string text = buffer;
        // "1.0 MB" reads as "1 MB"; the point is always "." (no locale).
        for (char& c : text)
            if (c == ',')
                c = '.';
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0')
                text.pop_back();
            if (text.back() == '.')
                text.pop_back();
        }
        return text + " " + unit;
    };
    const double b = static_cast<double>(bytes);
    // Each limit stops rounding from reaching 1000 in its unit: 999,499 bytes gives "999 KB",
    // while 999,500 gives "1.0", printed as "1 MB".
    if (b < 999.5e3)
        return scaled(b / 1e3, 0, "KB");
    if (b < 999.95e6)
        return scaled(b / 1e6, 1, "MB");
    if (b < 999.995e9)
        return scaled(b / 1e9, 2, "GB");
    return scaled(b / 1e12, 2, "TB");
}

} // namespace veyla
