#pragma once

#include "platform/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace veyla {

// A fixed-locale (en_US_POSIX, Gregorian) date formatter in the local time zone, with
// Unicode date patterns: y yyyy, M MM MMM MMMM, d dd, H HH, h hh, m mm, s ss, S.., a,
// E EEE EEEE, Z, 'quoted text' ('' is a quote). Other letters are rejected by date()
// and written as they are by string(). Parsing reads one or two digits for a single-letter
// numeric field and exactly n for a repeated one ("MM", "dd", "HH", "mm": two digits),
// must consume the whole text and rejects impossible dates (31 February).
class DateFormatter {
public:
    explicit DateFormatter(std::string dateFormat = {}) : dateFormat_(std::move(dateFormat)) {}

    void setDateFormat(std::string dateFormat) { dateFormat_ = std::move(dateFormat); }
    const std::string& dateFormat() const { return dateFormat_; }

    std::string string(platform::Clock::WallTime from) const;
    std::optional<platform::Clock::WallTime> date(std::string_view from) const;

private:
    std::string dateFormat_;
};

} // namespace veyla
