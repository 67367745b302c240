/*
 * Turns a launch link's decoded text into an invitation or a quiz record, choosing the invitation
 * parser whenever its marker appears anywhere. fromURL first removes percent encoding. Every
 * failure goes through fail, which appends its reason as the last log line.
 */
#include "app/LaunchLink.h"

#include "app/PercentEncoding.h"
#include "model/JsonReaders.h"
#include "storage/Utility.h"

namespace veyla {

namespace {

// Returns what follows the last occurrence of marker, or an empty view when it is absent; for
// "a-Q@Qb-Q@Qc" with "-Q@Q" that is "c".
std::string_view afterLast(std::string_view text, std::string_view marker)
{
    auto at = text.rfind(marker);
    return at == std::string_view::npos ? std::string_view{} : text.substr(at + marker.size());
}

// Every piece between separators, empty ones included, so that an empty field keeps the
// place of the fields after it.
std::vector<std::string> components(std::string_view text, std::string_view separator)
{
    // For "a--b" with "-" the result is "a", "", "b"; an empty text gives one empty piece.
    std::vector<std::string> out;
    for (;;) {
        auto at = text.find(separator);
        out.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        text.remove_prefix(at + separator.size());
    }
}

LaunchLink::Parsed fail(std::vector<std::string> log, std::string_view reason)
{
    log.emplace_back(reason);
    return {std::nullopt, std::move(log)};
}

LaunchLink::Parsed parseInvitation(std::string_view text)
{
    // Empty pieces are dropped: a trailing "/" or a doubled one does not hide the name.
    std::vector<std::string> pieces;
    for (auto& piece : components(afterLast(text, LaunchLink::invitationMarker), "/"))
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    if (pieces.empty())
        return fail({}, LaunchLink::noInvitationParts);
    // The first piece is the event id; with two or more pieces the last one is the name, so for
    // "E1/x/Ann" the middle piece is ignored.
    LaunchLink::Invitation invitation{pieces.front(), std::nullopt};
    if (pieces.size() >= 2)
        invitation.name = pieces.back();
    return {LaunchLink::Form{std::move(invitation)}, {}};
}

LaunchLink::Parsed parseQuiz(std::string_view text)
{
    std::string_view rest = afterLast(text, LaunchLink::quizMarker);
    if (rest.empty())
        return fail({}, LaunchLink::noQuizParts);
    std::vector<std::string> fields = components(rest, LaunchLink::fieldSeparator);
    // Fewer than eleven fields fail before any date is read; fields past the eleventh are cut off.
    if (fields.size() < LaunchLink::quizFieldCount)
        return fail({}, LaunchLink::tooFewQuizFields);
    fields.resize(LaunchLink::quizFieldCount);

    std::vector<std::string> log{std::string(LaunchLink::quizFieldsSeparated)};
    // Fields 3 and 4 are the start and the end. When the start does not fit the first format, both
    // dates are read again with the second. An end that alone fails in the first format is not
    // retried.
    auto formatter = Utility::dateFormatter(std::string(LaunchLink::firstDateFormat));
    auto start = formatter.date(fields[3]);
    std::optional<platform::Clock::WallTime> end;
    if (start) {
        end = formatter.date(fields[4]);
    } else {
        log.emplace_back(LaunchLink::switchingDateFormat);
        formatter.setDateFormat(std::string(LaunchLink::secondDateFormat));
        start = formatter.date(fields[3]);
        end = formatter.date(fields[4]);
    }
    if (!start || !end)
        return fail(std::move(log), LaunchLink::badDates);
    return {LaunchLink::Form{LaunchLink::Quiz{std::move(fields), *start, *end}}, std::move(log)};
}

} // namespace

LaunchLink::Parsed LaunchLink::parse(std::string_view text)
{
    if (text.find(invitationMarker) != std::string_view::npos)
        return parseInvitation(text);
    return parseQuiz(text);
}

LaunchLink::Parsed LaunchLink::fromURL(std::string_view url)
{
    auto text = percent::removingEncoding(url);
    if (!text)
        return fail({}, cannotDecode);
    return parse(*text);
}

Response::Event::Session LaunchLink::classify(platform::Clock::WallTime start, platform::Clock::WallTime end,
                                              platform::Clock::WallTime now)
{
    // A start equal to now counts as started, and an end equal to now counts as expired.
    if (now < start)
        return Response::Event::Session::notStarted;
    if (end > now)
        return Response::Event::Session::started;
    return Response::Event::Session::expired;
}

Response::Event::QuizLink LaunchLink::Quiz::values() const
{
    Response::Event::QuizLink link;
    // Fields 3 and 4 are carried as the parsed start and end, and field 8 is not copied into the
    // values.
    link.eventCode = fields[0];
    link.studentCode = fields[1];
    link.studentName = fields[2];
    link.duration = fields[5];
    link.quizAddress = fields[6];
    link.eventName = fields[7];
    link.studentImage = fields[9];
    link.startParameter = fields[10];
    return link;
}

Response::Event LaunchLink::Quiz::event() const
{
    return Response::Event::fromQuizLink(values());
}

bool LaunchLink::Quiz::usesOlderVersionEndpoint() const
{
    return json::parseDecimal(fields[0]) == 3;
}

Response::Event::Session LaunchLink::Quiz::session(platform::Clock::WallTime now) const
{
    return classify(start, end, now);
}

} // namespace veyla
