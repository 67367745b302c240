#pragma once

#include "model/Url.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace veyla {

// What a paused transfer needs to continue: the full address it came from and the
// validators of the answer its partial file holds. A transfer continues only when the new
// request is for the same address, a validator is known, and the server answers 206 from
// exactly the partial file's length with the same validator.
struct ResumeData {
    std::string url;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;

    // The If-Range value to send: the entity tag, else the date.
    std::optional<std::string> validator() const { return etag ? etag : lastModified; }

    std::string toJson() const;
    // Absent for a file that cannot be read or is not resume data.
    static std::optional<ResumeData> read(const std::filesystem::path& file);
};

// The resume data's place: `root` (the event folder), a folder named after the address's
// host followed by its path, made into one safe path component, and a file named like the
// saved file. Without a host, `root` itself.
std::filesystem::path resumeFileFor(const std::filesystem::path& root, const Url& url, const std::filesystem::path& save);

// How an answer to a (possibly ranged) request is written.
enum class ResumeDecision {
    append,    // 206 from the partial file's end, same validator
    fromStart, // a full answer: the partial file starts again
    restart,   // a ranged answer that does not fit the partial file: ask again without a range
    refuse,    // not a success: nothing is written
};

struct AnswerHead {
    long status = 0;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    std::optional<std::int64_t> rangeStart; // from Content-Range
};

// `offset` is what was asked for (0: no range); `recorded` the validators the partial file came with.
ResumeDecision decide(std::int64_t offset, const std::optional<ResumeData>& recorded, const AnswerHead& answer);

// Sizes in decimal units as a file manager shows them: "0 bytes", "1 byte", "999 bytes",
// "12 KB", "1.5 MB", "2.25 GB".
std::string formatFileSize(std::int64_t bytes);

} // namespace veyla
