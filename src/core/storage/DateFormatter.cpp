/*
 * Formats and parses wall times against a Unicode-style pattern kept in dateFormat_. tokenize()
 * splits the pattern into runs of one repeated letter and literal text. string() renders each
 * token from the local broken-down time. date() consumes the input token by token with
 * takeNumber() and matchName(), collects the fields, validates the result, and converts it either
 * with an explicit offset or through mktime in the local zone. Both methods re-tokenize the
 * pattern on every call, so setDateFormat() takes effect at once.
 */
#include "storage/DateFormatter.h"

#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <vector>

namespace veyla {

namespace {

// Holds either a run of one pattern letter with its length ("yyyy" gives y and 4) or, with letter
// 0, a stretch of literal text.
struct Token {
    char letter = 0;    // 0 for literal text
    int count = 0;
    std::string literal;
};

// Adjacent literal characters, quoted or not, are merged into one literal token by the lambda. For
// example, "HH'h'mm" yields H×2, the literal "h", and m×2.
std::vector<Token> tokenize(const std::string& pattern)
{
    std::vector<Token> tokens;
    auto literal = [&](char c) {
        if (tokens.empty() || tokens.back().letter != 0)
            tokens.push_back(Token{});
        tokens.back().literal += c;
    };
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // Outside quotes, '' is one literal quote. A single quote opens quoted text in which ''
        // also stands for a quote and the next lone quote closes it.
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                literal('\'');
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        literal('\'');
                        i += 2;
                        continue;
                    }
                    break;
                }
                literal(pattern[i++]);
            }
            // When the quote is never closed, this steps past the end and the outer loop condition
            // stops, so the rest of the pattern was taken as literal.
            ++i; // the closing quote
            continue;
        }
        // Counts a run of the same letter only; a different letter starts a new token, so "yyMM"
        // is two tokens.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            tokens.push_back(Token{c, static_cast<int>(j - i), {}});
            i = j;
            continue;
        }
        literal(c);
        ++i;
    }
    return tokens;
}

constexpr std::array<const char*, 12> monthNames{"January", "February", "March",     "April",   "May",      "June",
                                                  "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> dayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Zero-pads the magnitude to width and puts the sign in front: padded(7, 2) is "07" and padded(-5,
// 3) is "-005". Wider numbers are never cut, so padded(2024, 2) stays "2024".
std::string padded(long value, int width)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// Checks only that text begins with word, ignoring case; anything after the word is allowed.
bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Index of the longest matching name (full or three-letter) at the start of `text`.
std::optional<int> matchName(std::string_view& text, const char* const* names, std::size_t count)
{
    // Full names are tried before three-letter forms, so "March" is consumed whole instead of
    // stopping after "Mar".
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view full = names[i];
        if (equalsIgnoringCase(text, full)) {
            text.remove_prefix(full.size());
            return static_cast<int>(i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view shortName = std::string_view(names[i]).substr(0, 3);
        if (equalsIgnoringCase(text, shortName)) {
            text.remove_prefix(3);
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Reads at most maxDigits leading digits and fails when fewer than minDigits are there; it
// consumes them only on success. With limits 2 and 1, "3/" yields 3, and "123" yields 12 and
// leaves "3".
std::optional<long> takeNumber(std::string_view& text, std::size_t maxDigits, std::size_t minDigits = 1)
{
    std::size_t n = 0;
    while (n < text.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(text[n])))
        ++n;
    if (n == 0 || n < minDigits)
        return std::nullopt;
    long value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value * 10 + (text[i] - '0');
    text.remove_prefix(n);
    return value;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month is 1-based and must already be in 1 to 12; date() checks that range before calling this.
int daysIn(long year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

} // namespace

std::string DateFormatter::string(platform::Clock::WallTime from) const
{
    using namespace std::chrono;
    // Splits off whole seconds so localtime_r gets an integral time; 12:00:00.250 leaves millis at
    // 250.
    const auto secondsPart = floor<seconds>(from);
    const auto millis = duration_cast<milliseconds>(from - secondsPart).count();
    const std::time_t t = system_clock::to_time_t(secondsPart);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::string out;
    for (const auto& token : tokenize(dateFormat_)) {
        const int n = token.count;
        switch (token.letter) {
        case 0:
            out += token.literal;
            break;
        case 'y':
        case 'u':
            // "yy" keeps the last two digits (2024 gives "24"). Any other count pads the full year
            // to n, so "y" gives "2024" and "yyyyy" gives "02024".
            out += n == 2 ? padded((local.tm_year + 1900) % 100, 2) : padded(local.tm_year + 1900, n);
            break;
        case 'M':
        case 'L':
            // Four or more letters give the full month name, three give its first three letters,
            // and one or two give the number.
            if (n >= 4)
                out += monthNames[local.tm_mon];
            else if (n == 3)
                out += std::string(monthNames[local.tm_mon]).substr(0, 3);
            else
                out += padded(local.tm_mon + 1, n);
            break;
        case 'd':
            out += padded(local.tm_mday, n);
            break;
        case 'H':
            out += padded(local.tm_hour, n);
            break;
        case 'h':
            // Maps hours 0 and 12 to 12 on the twelve-hour clock: 13 gives 1 and 0 gives 12.
            out += padded(local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, n);
            break;
        case 'm':
            out += padded(local.tm_min, n);
            break;
        case 's':
            out += padded(local.tm_sec, n);
            break;
        // Pads milliseconds to three digits, then truncates or zero-extends to n: 250 ms gives "2"
        // for S and "25000" for SSSSS.
        case 'S': {
            std::string fraction = padded(millis, 3);
            fraction.resize(static_cast<std::size_t>(n), '0');
            out += fraction;
            break;
        }
        case 'a':
            out += local.tm_hour < 12 ? "AM" : "PM";
            break;
        case 'E':
            out += n >= 4 ? std::string(dayNames[local.tm_wday]) : std::string(dayNames[local.tm_wday]).substr(0, 3);
            break;
        case 'Z': {
            // tm_gmtoff is in seconds east of UTC. -19800 s becomes -330 minutes and is written as
            // "-0530".
            const long offset = local.tm_gmtoff / 60;
            out += offset < 0 ? '-' : '+';
            out += padded(std::labs(offset) / 60, 2) + padded(std::labs(offset) % 60, 2);
            break;
        }
        // Unsupported letters are echoed as they appear in the pattern.
        default:
            out += std::string(static_cast<std::size_t>(n), token.letter);
        }
    }
    return out;
}

std::optional<platform::Clock::WallTime> DateFormatter::date(std::string_view from) const
{
    // These defaults fill fields the pattern lacks, so a pattern of only HH:mm parses to that time
    // on 1 January 1970 in local time.
    long year = 1970, hour = 0, minute = 0, second = 0, millis = 0;
    int month = 1, day = 1;
    std::optional<bool> pm;
    bool twelveHour = false;
    std::optional<long> offsetMinutes;
    std::string_view text = from;
    for (const auto& token : tokenize(dateFormat_)) {
        const auto n = static_cast<std::size_t>(token.count);
        // A single letter reads one or two digits ("M": "3" or "03"); a doubled one reads exactly
        // that many ("MM": "03" only), so a link in the short form fails the padded pattern.
        const std::size_t width = std::max<std::size_t>(n, 2);
        const std::size_t least = n >= 2 ? n : 1;
        switch (token.letter) {
        case 0:
            if (text.substr(0, token.literal.size()) != token.literal)
                return std::nullopt;
            text.remove_prefix(token.literal.size());
            break;
        case 'y':
        case 'u': {
            // "yy" reads up to two digits and lands in 2000 to 2099 ("24" gives 2024). Other
            // counts read up to max(n, 4) digits and take the year as written.
            const auto value = takeNumber(text, n == 2 ? 2 : std::max<std::size_t>(n, 4));
            if (!value)
                return std::nullopt;
            year = n == 2 ? 2000 + *value : *value;
            break;
        }
        case 'M':
        case 'L':
            // Three or more letters accept the full or the short name in any case.
            if (n >= 3) {
                const auto index = matchName(text, monthNames.data(), monthNames.size());
                if (!index)
                    return std::nullopt;
                month = *index + 1;
            } else {
                const auto value = takeNumber(text, width, least);
                if (!value)
                    return std::nullopt;
                month = static_cast<int>(*value);
            }
            break;
        case 'E':
            // Day names are checked and consumed but never compared with the parsed date.
            if (!matchName(text, dayNames.data(), dayNames.size()))
                return std::nullopt;
            break;
        case 'd':
        case 'H':
        case 'h':
        case 'm':
        case 's': {
            const auto value = takeNumber(text, width, least);
            if (!value)
                return std::nullopt;
            switch (token.letter) {
            case 'd':
                day = static_cast<int>(*value);
                break;
            case 'H':
                hour = *value;
                break;
            case 'h':
                hour = *value;
                twelveHour = true;
                break;
            case 'm':
                minute = *value;
                break;
            default:
                second = *value;
            }
            break;
        }
        // Scales the fraction to milliseconds by how many digits were actually read: "5" gives
        // 500, "12" gives 120 and "12345" gives 123.
        case 'S': {
            const std::size_t before = text.size();
            const auto value = takeNumber(text, n);
            if (!value)
                return std::nullopt;
            long scaled = *value;
            for (std::size_t digits = before - text.size(); digits < 3; ++digits)
                scaled *= 10;
            for (std::size_t digits = before - text.size(); digits > 3; --digits)
                scaled /= 10;
            millis = scaled;
            break;
        }
        // The AM/PM marker is only recorded here; it is applied after all tokens are read.
        case 'a':
            if (equalsIgnoringCase(text, "AM"))
                pm = false;
            else if (equalsIgnoringCase(text, "PM"))
                pm = true;
            else
                return std::nullopt;
            text.remove_prefix(2);
            break;
        // Accepts "Z" for UTC, or a sign, up to two hour digits, an optional colon and up to two
        // minute digits: "+05:30" and "+0530" both give 330.
        case 'Z': {
            if (!text.empty() && text.front() == 'Z') {
                text.remove_prefix(1);
                offsetMinutes = 0;
                break;
            }
            if (text.empty() || (text.front() != '+' && text.front() != '-'))
                return std::nullopt;
            const bool negative = text.front() == '-';
            text.remove_prefix(1);
            const auto hours = takeNumber(text, 2);
            if (!hours)
                return std::nullopt;
            if (!text.empty() && text.front() == ':')
                text.remove_prefix(1);
            const auto minutes = takeNumber(text, 2);
            if (!minutes)
                return std::nullopt;
            offsetMinutes = (negative ? -1 : 1) * (*hours * 60 + *minutes);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    // Text left over after the last token counts as a mismatch.
    if (!text.empty())
        return std::nullopt;
    // With "h", the hour must be 1 to 12; 12 becomes 0 and PM then adds 12, so "12 AM" is 0 and
    // "12 PM" is 12. With "H", a PM marker adds 12 only to hours below 12.
    if (twelveHour) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour %= 12;
        if (pm.value_or(false))
            hour += 12;
    } else if (pm && *pm && hour < 12) {
        hour += 12;
    }
    // The month is range-checked before daysIn() indexes its table, and the short-circuit keeps
    // that order.
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Wall time counts nanoseconds in 64 bits: only about 1678-2262 is representable.
    if (year < 1700 || year > 2200)
        return std::nullopt;

    using namespace std::chrono;
    // With an explicit offset, the fields are converted by UTC arithmetic rather than through the
    // local zone: 10:00 at +0530 becomes 04:30 UTC through minutes(0 - 330).
    if (offsetMinutes) {
        const sys_days days{std::chrono::year{static_cast<int>(year)} / month / day};
        return time_point_cast<system_clock::duration>(days + hours(hour) + minutes(minute - *offsetMinutes) + seconds(second)
                                                       + milliseconds(millis));
    }
    // Without an offset the fields are local time. tm_isdst = -1 lets mktime decide daylight
    // saving, and milliseconds are added afterwards because tm has no field for them.
    std::tm local{};
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(second);
    local.tm_isdst = -1;
    const std::time_t t = ::mktime(&local);
    // mktime's error value -1 is also a real instant on 31 December 1969, so on that day -1 is not
    // treated as failure.
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31))
        return std::nullopt;
    return system_clock::from_time_t(t) + milliseconds(millis);
}

} // namespace veyla
