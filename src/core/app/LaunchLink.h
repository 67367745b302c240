#pragma once

#include "model/Response.h"
#include "platform/Clock.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veyla {

// A link the learning platform or the invitation mail hands to the client through its URL
// scheme: an invitation (event id and maybe a name for the login) or a quiz launch (eleven
// fields that stand for a whole event record).
class LaunchLink {
public:
    static constexpr std::string_view invitationMarker = "!sprnt!-Q@Q";
    static constexpr std::string_view quizMarker = "veyla:Q@Q";
    static constexpr std::string_view fieldSeparator = "-Q@Q";
    static constexpr std::string_view firstDateFormat = "yyyy-MM-dd HH:mm";
    static constexpr std::string_view secondDateFormat = "yyyy-M-d HH:m";
    static constexpr std::size_t quizFieldCount = 11;

    struct Invitation {
        std::string eventId;
        std::optional<std::string> name; // absent with a single piece
    };

    struct Quiz {
        std::vector<std::string> fields; // the first eleven, as they appear in the link
        platform::Clock::WallTime start;
        platform::Clock::WallTime end;

        const std::string& eventCode() const { return fields[0]; }
        const std::string& studentName() const { return fields[2]; }
        Response::Event::QuizLink values() const;
        // Throws AppError when the record cannot be built.
        Response::Event event() const;
        // A first field that reads as the integer 3 ("3", "03", "+3") asks the older endpoint.
        bool usesOlderVersionEndpoint() const;
        Response::Event::Session session(platform::Clock::WallTime now) const;
    };

    using Form = std::variant<Invitation, Quiz>;

    // The link, or nothing; `log` holds the lines the client writes on the way, and on
    // failure the last one says why.
    struct Parsed {
        std::optional<Form> link;
        std::vector<std::string> log;
    };

    // Parses the decoded text.
    static Parsed parse(std::string_view text);
    // Decodes the URL's text as the URL handler does, then parses it.
    static Parsed fromURL(std::string_view url);

    // Before the start it has not started; until the end it runs; then it has expired.
    static Response::Event::Session classify(platform::Clock::WallTime start, platform::Clock::WallTime end,
                                             platform::Clock::WallTime now);

    static constexpr std::string_view cannotDecode = "Cannot remove percent encoding";
    static constexpr std::string_view noInvitationParts = "Cannot separate sprent components from urlString";
    static constexpr std::string_view noQuizParts = "Cannot separate moodle components from urlString";
    static constexpr std::string_view tooFewQuizFields = "Cannot separate moodle components";
    static constexpr std::string_view quizFieldsSeparated = "moodle components are separated successfully";
    static constexpr std::string_view switchingDateFormat = "Setting different date format";
    static constexpr std::string_view badDates = "Unexpected start and end date captured!";
    static constexpr std::string_view eventFailed = "Failed to launch moodle events";
};

} // namespace veyla
