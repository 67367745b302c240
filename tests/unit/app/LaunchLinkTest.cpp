/*
 * Tests LaunchLink, which turns a launch URL into an invitation (event id and optional name) or a
 * quiz link of eleven fields, together with log lines for each step passed or the reason it
 * stopped. fromURL is given URLs with percent escapes, while parse is given the plain text built
 * here. quizLink joins fields after a prefix and quizFields is a valid row that each test changes
 * in one place. A parsed Quiz then yields its event record, endpoint choice and session state for
 * a given wall time.
 */
#include "app/LaunchLink.h"

#include "ManualLoop.h"
#include "storage/DateFormatter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace veyla;

namespace {

// The log line every quiz link writes once its fields are split.
const std::string separated(LaunchLink::quizFieldsSeparated);

std::string quizLink(const std::vector<std::string>& fields, const std::string& prefix = "veyla:Q@Q")
{
    std::string text = prefix;
    for (size_t i = 0; i < fields.size(); ++i)
        text += (i ? "-Q@Q" : "") + fields[i];
    return text;
}

std::vector<std::string> quizFields()
{
    // Code, student code with leading zeros, name, start, end 90 minutes later, duration 90, quiz
    // address, title, an ignored field, image address and start token.
    return {"7", "0042", "Anna Lee", "2024-03-05 09:05", "2024-03-05 10:35", "90", "https://lms.example/mod/quiz/view.php?id=5",
            "Biology: Final", "ignored", "https://lms.example/pics/anna.jpg", "abc123"};
}

std::string formatted(platform::Clock::WallTime t)
{
    // The same pattern the links use, so parsed times can be compared as text.
    return DateFormatter("yyyy-MM-dd HH:mm").string(t);
}

} // namespace

// The id is the text before the first slash and the name the last non-empty segment,
// percent-decoded; only the last invitation marker counts, and escaped markers decode before
// matching.
TEST(LaunchLink, InvitationPieces)
{
    struct Case {
        std::string url;
        std::string eventId;
        std::optional<std::string> name;
    } cases[] = {
        {"veyla:!sprnt!-Q@QEV123/John%20Smith", "EV123", "John Smith"},
        {"veyla:!sprnt!-Q@QEV123", "EV123", std::nullopt},
        {"veyla:!sprnt!-Q@QEV123/middle/J%C3%BCrgen", "EV123", "J\xC3\xBCrgen"},
        {"veyla:!sprnt!-Q@QEV123/Jane/", "EV123", "Jane"},
        {"veyla:!sprnt!-Q@Qold/x!sprnt!-Q@QEV9/N", "EV9", "N"},
        {"veyla:%21sprnt%21-Q%40QEV5/Ali", "EV5", "Ali"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = LaunchLink::fromURL(c.url);
        ASSERT_TRUE(parsed.link);
        auto* invitation = std::get_if<LaunchLink::Invitation>(&*parsed.link);
        ASSERT_NE(invitation, nullptr);
        EXPECT_EQ(invitation->eventId, c.eventId);
        EXPECT_EQ(invitation->name, c.name);
        // A valid invitation logs nothing.
        EXPECT_TRUE(parsed.log.empty());
    }
}

TEST(LaunchLink, MalformedLinksStopWithTheirLogText)
{
    auto fields = quizFields();
    // ten drops the last field; badStart, impossible and bothSecondBad fail in both date formats,
    // which logs the format switch, while badEnd fails only because the end is read in the start's
    // format.
    auto ten = std::vector<std::string>(fields.begin(), fields.begin() + 10);
    auto badStart = fields;
    badStart[3] = "tomorrow";
    auto badEnd = fields;
    badEnd[4] = "soon";
    auto impossible = fields;
    impossible[3] = "2024-02-30 09:05";
    auto bothSecondBad = fields;
    bothSecondBad[3] = "2024/3/5 9:5";

    // Text without an invitation marker is tried as a quiz link, so even empty text reports the
    // quiz split failure; every case here yields no link.
    struct Case {
        std::string url;
        std::vector<std::string> log;
    } cases[] = {
        {"veyla:!sprnt!-Q@Q", {"Cannot separate sprent components from urlString"}},
        {"veyla:!sprnt!-Q@Q//", {"Cannot separate sprent components from urlString"}},
        {"veyla:Q@Q", {"Cannot separate moodle components from urlString"}},
        {"veyla://somewhere/else", {"Cannot separate moodle components from urlString"}},
        {"", {"Cannot separate moodle components from urlString"}},
        {quizLink(ten), {"Cannot separate moodle components"}},
        {quizLink(badStart), {separated, "Setting different date format", "Unexpected start and end date captured!"}},
        {quizLink(badEnd), {separated, "Unexpected start and end date captured!"}},
        {quizLink(impossible), {separated, "Setting different date format", "Unexpected start and end date captured!"}},
        {quizLink(bothSecondBad), {separated, "Setting different date format", "Unexpected start and end date captured!"}},
        // Escapes that do not decode, or decode to bytes that are not UTF-8 text.
        {"veyla:!sprnt!-Q@QEV%G1", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV%4", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV%", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%C3%28", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%FF", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%C0%AF", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%E0%80%AF", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%ED%A0%80", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%F4%90%80%80", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/%E2%82", {"Cannot remove percent encoding"}},
        {"veyla:!sprnt!-Q@QEV/\xFFname", {"Cannot remove percent encoding"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = LaunchLink::fromURL(c.url);
        EXPECT_FALSE(parsed.link);
        EXPECT_EQ(parsed.log, c.log);
    }
}

TEST(LaunchLink, QuizLinkBuildsTheEventRecord)
{
    auto fields = quizFields();
    auto twelve = fields;
    twelve.push_back("extra");
    auto emptyIgnored = fields;
    emptyIgnored[8] = "";

    // A twelfth field is dropped, the ignored field may be empty, and a prefix holding earlier
    // markers still yields the same eleven fields.
    for (const auto& text : {quizLink(fields), quizLink(twelve), quizLink(emptyIgnored), quizLink(fields, "old-Q@Qveyla:Q@Qx veyla:Q@Q")}) {
        SCOPED_TRACE(text);
        auto parsed = LaunchLink::parse(text);
        ASSERT_TRUE(parsed.link);
        EXPECT_EQ(parsed.log, std::vector<std::string>{separated});
        const auto& quiz = std::get<LaunchLink::Quiz>(*parsed.link);
        EXPECT_EQ(quiz.fields.size(), 11u);
        EXPECT_EQ(formatted(quiz.start), "2024-03-05 09:05");
        EXPECT_EQ(formatted(quiz.end), "2024-03-05 10:35");

        Response::Event event = quiz.event();
        EXPECT_TRUE(event.isSuccess);
        EXPECT_EQ(event.eventCode, "7");
        // The student code becomes a number, so 0042 reads as 42.
        EXPECT_EQ(event.studentCode, 42);
        EXPECT_EQ(event.studentName, "Anna Lee");
        EXPECT_EQ(event.eventName, "Biology: Final");
        // The duration field fills both endTime and duration.
        EXPECT_EQ(event.endTime, 90);
        EXPECT_EQ(event.duration, 90);
        EXPECT_TRUE(event.isEvent);
        EXPECT_EQ(event.id, "");
        ASSERT_TRUE(event.url);
        // The start token is appended as &startquiz=, after the address's own query.
        EXPECT_EQ(event.url->absoluteString(), "https://lms.example/mod/quiz/view.php?id=5&startquiz=abc123");
        ASSERT_TRUE(event.studentImage);
        EXPECT_EQ(event.studentImage->absoluteString(), "https://lms.example/pics/anna.jpg");
        // Quiz events grant no recording permissions and record nothing.
        EXPECT_FALSE(event.canUseMicrophone || event.canRecordFace || event.canRecordMonitor || event.manual_approve);
        EXPECT_EQ(event.recordingType, Response::Event::RecordingType::none);
    }
}

TEST(LaunchLink, EncodedQuizLinkDecodesBeforeSplitting)
{
    // As a browser hands it over: blanks, "@" and the quiz address's own "?" and "=" escaped.
    std::string url = "veyla:Q%40Q3-Q%40Q12-Q%40QZo%C3%AB%20Park-Q%40Q2024-3-5%2009:5-Q%40Q2024-3-5%2011:0-Q%40Qabc"
                      "-Q%40Qhttps://lms.example/q%3Fid%3D9-Q%40QChem-Q%40Q-Q%40Qhttps://lms.example/z.png-Q%40Qs1";
    // Start and end here use one-digit month, day and minute, so they are read by the second date
    // format.
    auto parsed = LaunchLink::fromURL(url);
    ASSERT_TRUE(parsed.link);
    const auto& quiz = std::get<LaunchLink::Quiz>(*parsed.link);
    EXPECT_EQ(quiz.studentName(), "Zo\xC3\xAB Park");
    EXPECT_EQ(formatted(quiz.start), "2024-03-05 09:05");
    EXPECT_EQ(formatted(quiz.end), "2024-03-05 11:00");
    // Event code 3 selects the older endpoint.
    EXPECT_TRUE(quiz.usesOlderVersionEndpoint());

    Response::Event event = quiz.event();
    EXPECT_EQ(event.endTime, 0); // "abc" is no duration
    EXPECT_EQ(event.duration, 0);
    ASSERT_TRUE(event.url);
    EXPECT_EQ(event.url->absoluteString(), "https://lms.example/q?id=9&startquiz=s1");
}

TEST(LaunchLink, DateFormats)
{
    // The first format wants every field padded; on failure the start is retried once, logged, in
    // a form also taking one-digit month, day and minute, and the end is then read in whichever
    // format the start matched. The hour needs two digits in both, so 9:5 fails, as do a trailing
    // space, a missing time, month 13 and hour 24.
    struct Case {
        std::string start, end;
        std::string startWant, endWant; // empty: rejected
        bool secondFormat;              // "Setting different date format" logged
    } cases[] = {
        {"2024-03-05 09:05", "2024-03-05 10:05", "2024-03-05 09:05", "2024-03-05 10:05", false},
        {"2024-3-5 09:5", "2024-3-5 10:5", "2024-03-05 09:05", "2024-03-05 10:05", true},
        {"2024-3-5 09:05", "2024-03-05 10:05", "2024-03-05 09:05", "2024-03-05 10:05", true},
        {"2024-12-31 23:59", "2025-01-01 00:30", "2024-12-31 23:59", "2025-01-01 00:30", false},
        // The end is read in the start's format: a padded start with a short end fails.
        {"2024-03-05 09:05", "2024-3-5 10:5", "", "", false},
        {"2024-3-5 9:5", "2024-3-5 10:5", "", "", true},
        {"2024-03-05", "2024-03-05 10:05", "", "", true},
        {"2024-03-05 09:05 ", "2024-03-05 10:05", "", "", true},
        {"2024-13-05 09:05", "2024-03-05 10:05", "", "", true},
        {"2024-03-05 24:05", "2024-03-05 10:05", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + " / " + c.end);
        auto fields = quizFields();
        fields[3] = c.start;
        fields[4] = c.end;
        auto parsed = LaunchLink::parse(quizLink(fields));
        // The switch line appears exactly once when the second format was tried, otherwise not at
        // all.
        EXPECT_EQ(std::count(parsed.log.begin(), parsed.log.end(), std::string(LaunchLink::switchingDateFormat)),
                  c.secondFormat ? 1 : 0);
        if (c.startWant.empty()) {
            EXPECT_FALSE(parsed.link);
            continue;
        }
        ASSERT_TRUE(parsed.link);
        const auto& quiz = std::get<LaunchLink::Quiz>(*parsed.link);
        EXPECT_EQ(formatted(quiz.start), c.startWant);
        EXPECT_EQ(formatted(quiz.end), c.endWant);
    }
}

TEST(LaunchLink, OlderVersionEndpointOnlyForEventCodeThree)
{
    // The code counts as 3 when it reads as the integer three, allowing leading zeros or a plus
    // sign; a letter, another digit, a minus, a leading space or an empty code gives the newer
    // endpoint.
    struct Case {
        std::string code;
        bool older;
    } cases[] = {{"3", true}, {"03", true}, {"+3", true}, {"3a", false}, {"13", false}, {"-3", false}, {"", false}, {" 3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto fields = quizFields();
        fields[0] = c.code;
        auto parsed = LaunchLink::parse(quizLink(fields));
        ASSERT_TRUE(parsed.link);
        EXPECT_EQ(std::get<LaunchLink::Quiz>(*parsed.link).usesOlderVersionEndpoint(), c.older);
    }
}

// The window is half-open: at the start it has begun, at start plus 90 minutes it is over.
TEST(LaunchLink, ExamWindowAgainstTheClock)
{
    using Session = Response::Event::Session;
    auto parsed = LaunchLink::parse(quizLink(quizFields()));
    ASSERT_TRUE(parsed.link);
    const auto& quiz = std::get<LaunchLink::Quiz>(*parsed.link);

    test::ManualLoop loop;
    auto& clock = loop.manualClock();
    clock.setWall(quiz.start - std::chrono::seconds(1));
    EXPECT_EQ(quiz.session(clock.wallNow()), Session::notStarted);
    loop.advanceSeconds(1);
    EXPECT_EQ(quiz.session(clock.wallNow()), Session::started); // at the start it has begun
    loop.advanceSeconds(90 * 60 - 1);
    EXPECT_EQ(quiz.session(clock.wallNow()), Session::started);
    loop.advanceSeconds(1);
    EXPECT_EQ(quiz.session(clock.wallNow()), Session::expired); // at the end it is over
    loop.advanceSeconds(3600);
    EXPECT_EQ(quiz.session(clock.wallNow()), Session::expired);

    // A window that closes before it opens is expired once it has opened.
    auto t = quiz.start;
    // Arguments are start, end and now: with the end a minute before the start, one second before
    // the start is notStarted, and at the start the end has already passed.
    EXPECT_EQ(LaunchLink::classify(t, t - std::chrono::minutes(1), t - std::chrono::seconds(1)), Session::notStarted);
    EXPECT_EQ(LaunchLink::classify(t, t - std::chrono::minutes(1), t), Session::expired);
}

// Every prefix of a valid quiz link and of a valid invitation, plus copies with every third
// character replaced by a troublesome byte, go through fromURL. No input may throw, a failure must
// end its log with one of the five stop reasons, and any parsed quiz must build its event without
// throwing.
TEST(LaunchLink, DamagedLinksNeverThrowAndAlwaysSayWhy)
{
    const std::vector<std::string> reasons = {
        std::string(LaunchLink::cannotDecode),  std::string(LaunchLink::noInvitationParts), std::string(LaunchLink::noQuizParts),
        std::string(LaunchLink::tooFewQuizFields), std::string(LaunchLink::badDates)};
    // The NUL is built with std::string(1, '\0') because a "\0" literal would give an empty
    // string.
    const std::string bytes[] = {"%", "/", "-Q@Q", "\xC3", "\x80", "%C3", std::string(1, '\0'), ":", " "};
    std::vector<std::string> inputs;
    for (const auto& good : {quizLink(quizFields()), std::string("veyla:!sprnt!-Q@QEV123/John%20Smith")}) {
        for (size_t n = 0; n <= good.size(); ++n)
            inputs.push_back(good.substr(0, n));
        for (size_t at = 0; at < good.size(); at += 3)
            for (const auto& b : bytes)
                inputs.push_back(good.substr(0, at) + b + good.substr(at + 1));
    }
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        LaunchLink::Parsed parsed;
        ASSERT_NO_THROW(parsed = LaunchLink::fromURL(input));
        if (!parsed.link) {
            ASSERT_FALSE(parsed.log.empty());
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), parsed.log.back()), reasons.end());
        } else if (auto* quiz = std::get_if<LaunchLink::Quiz>(&*parsed.link)) {
            EXPECT_NO_THROW(quiz->event());
        }
    }
}
