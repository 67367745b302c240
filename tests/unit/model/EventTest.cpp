/*
 * Tests how Response::Event and ClosetEvent read server answers, mostly by comparing toJson
 * output, whose keys are the record's field names. validateStatus and the Event constructor reject
 * answers by throwing AppError, and errorText turns each attempt into either that error's text or
 * "accepted". The tests cover status checks, per-member trimming and type rules with their
 * defaults, required members, construction from a QuizLink, update, which stops at the first bad
 * key, starting-state messages, the address allow-list, and survival on malformed input.
 */
#include "model/AppError.h"
#include "model/Response.h"

#include <gtest/gtest.h>

using namespace veyla;

namespace {

using ClosetEvent = Response::ClosetEvent;
using Event = Response::Event;

// Catches only AppError; any other exception escapes and fails the test.
std::string errorText(const std::function<void()>& run)
{
    try {
        run();
    } catch (const AppError& error) {
        return error.text();
    }
    return "accepted";
}

// A joined event as the server sends it.
Json joinedAnswer()
{
    // Members carry padding, mixed case and strings standing in for booleans and numbers, so each
    // field's normalisation shows up in the expected JSON.
    return Json{
        {"status", "success"},
        {"cause", " why "},
        {"resend_start", false},
        {"closest", "  Starts at 10:00\n"},
        {"student_name", " Ada "},
        {"eve_name", " Physics 1 : Mid : Final exam "},
        {"exam", true},
        {"recording_type", " 2 "},
        {"allowed_p", "['Zoom.us', ' Teams ']"},
        {"allowed_w", "['$intranet.example/a', 'site.example/b*']"},
        {"microphone", "TRUE"},
        {"face_rec", 1},
        {"is_monitor", true},
        {"word_file", 2},
        {"excel_file", "yes"},
        {"scanning", "true"},
        {"same_prof", false},
        {"manual_approve", true},
        {"code", " EV-1 "},
        {"id", " 77 "},
        {"student_code", "0042"},
        {"access_type", "1"},
        {"url", "https://exam.example/quiz?id=3"},
        {"studentImage", "https://cdn.example/ada.jpg"},
        {"duration", 90},
        {"proctor_only", false},
        {"proctor_method_int", "0"},
        {"recording_programs", false},
        {"mobile", true},
        {"remove_if_no_person", true},
        {"with_url", "True"},
        {"brand", 1},
        {"end", 1700000000},
        {"remaining_time", "00:45:00"},
        {"event_type", true},
    };
}

TEST(Event, ReadsEveryFieldOfAJoinedEvent)
{
    Event event(joinedAnswer(), "IGNORED", "Ada Lovelace");
    const Json expected = Json::parse(R"({
        "cause": " why ", "resendStart": false, "isSuccess": true, "closest": "Starts at 10:00",
        "studentName": "Ada Lovelace", "className": "Physics 1", "examName": "Final exam", "exam": true,
        "recordingType": "2", "event": null,
        "publicWebList": ["https://site.example/b*"],
        "allowedPrograms": ["zoom.us", "teams"],
        "allowedWebsite": ["https://intranet.example/a", "https://site.example/b*"],
        "canUseMicrophone": true, "canRecordFace": true, "canRecordMonitor": true, "canUseWordFile": false,
        "canUseExcelFile": false, "canUseScanning": true, "canUseSameProf": false, "manual_approve": true,
        "eventCode": "EV-1", "id": "77", "eventName": "Physics 1 : Mid : Final exam", "isExam": true,
        "studentCode": 42, "accessType": 1, "url": "https://exam.example/quiz?id=3",
        "studentImage": "https://cdn.example/ada.jpg", "duration": 90, "isProctorOnly": false,
        "proctorMethod": 0, "canRecordScreen": true, "recordingProgramList": [], "mobile": true,
        "removePerson": true, "withURL": true, "brand": true,
        "startingStateMessage": "Exam has started", "resumesStartedExam": false,
        "statusCode": 1, "endTime": 1700000000, "remainingTime": "00:45:00", "canResendStart": false,
        "isEvent": true
    })");
    EXPECT_EQ(event.toJson(), expected) << event.toJson().dump(2);
}

// sparse holds only the three members the constructor demands. wrong gives every optional member
// an unusable array. Both must give the same defaults: "n/a" name, the given code, proctorMethod
// 1, canRecordScreen false and canResendStart true.
TEST(Event, DefaultsWhenMembersAreMissingOrWrongTyped)
{
    const Json sparse{{"status", "success"}, {"end", 0}, {"event_type", false}};
    Json wrong{{"status", "success"}, {"end", 0}, {"event_type", false}};
    for (const char* key : {"cause", "resend_start", "closest", "student_name", "eve_name", "class_name",
                            "exam_name", "exam", "recording_type", "allowed_p", "allowed_w", "microphone",
                            "code", "id", "student_code", "access_type", "url", "studentImage", "duration",
                            "proctor_method_int", "recording_programs", "mobile", "remove_if_no_person",
                            "remaining_time"})
        wrong[key] = Json::array({Json::object()});
    for (const Json& answer : {sparse, wrong}) {
        Event event(answer, "CODE");
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(event.cause, std::nullopt);
        EXPECT_EQ(event.resendStart, std::nullopt);
        EXPECT_EQ(event.studentName, "n/a");
        EXPECT_EQ(event.className, std::nullopt);
        EXPECT_EQ(event.examName, std::nullopt);
        EXPECT_EQ(event.exam, std::nullopt);
        EXPECT_EQ(event.recordingType, Event::RecordingType::none);
        EXPECT_TRUE(event.allowedPrograms.empty());
        EXPECT_TRUE(event.allowedWebsite.empty());
        EXPECT_EQ(event.eventCode, "CODE");
        EXPECT_EQ(event.id, "");
        EXPECT_EQ(event.eventName, "");
        EXPECT_EQ(event.studentCode, 0);
        EXPECT_EQ(event.accessType, std::nullopt);
        EXPECT_EQ(event.url, std::nullopt);
        EXPECT_EQ(event.duration, std::nullopt);
        EXPECT_EQ(event.proctorMethod, 1);
        EXPECT_FALSE(event.canRecordScreen);
        EXPECT_FALSE(event.mobile);
        EXPECT_EQ(event.remainingTime, "");
        EXPECT_TRUE(event.canResendStart);
        EXPECT_EQ(event.startingStateMessage(), "n/a");
    }
    // Without a given code, a missing "code" leaves the event code empty.
    EXPECT_EQ(Event(sparse).eventCode, "");
}

// One member at a time, read back through the record's JSON.
TEST(Event, SingleMemberRules)
{
    // ClosetEvent reads partial answers without the members Event requires. Traced rows:
    // student_code "x" falls back to a numeric id 7, but not to a string "7", which gives 0.
    // recording_type must be the string "1" or "2" after trimming, anything else gives "0". A
    // blank eve_name leaves class_name untrimmed as " C " and eventName empty. mobile needs a real
    // boolean, and a url without a scheme is dropped.
    struct Row { Json members; std::string field; Json expected; };
    const std::vector<Row> rows{
        {{{"student_code", "0042"}}, "studentCode", 42},
        {{{"student_code", "x"}, {"id", 7}}, "studentCode", 7},
        {{{"student_code", "x"}, {"id", "7"}}, "studentCode", 0},
        {{{"student_code", 9}, {"id", 7}}, "studentCode", 9},
        {{{"student_code", "-3"}}, "studentCode", -3},
        {{{"proctor_method_int", "0"}}, "proctorMethod", 0},
        {{{"proctor_method_int", "two"}}, "proctorMethod", 1},
        {{{"microphone", "TRUE"}}, "canUseMicrophone", true},
        {{{"microphone", 1}}, "canUseMicrophone", true},
        {{{"microphone", 2}}, "canUseMicrophone", false},
        {{{"recording_type", " 2 "}}, "recordingType", "2"},
        {{{"recording_type", "1"}}, "recordingType", "1"},
        {{{"recording_type", "3"}}, "recordingType", "0"},
        {{{"recording_type", 2}}, "recordingType", "0"},
        {{{"recording_programs", true}}, "canRecordScreen", false},
        {{{"recording_programs", "false"}}, "canRecordScreen", false},
        {{{"eve_name", "Solo"}}, "className", "Solo"},
        {{{"eve_name", "Solo"}}, "examName", "Solo"},
        {{{"eve_name", "  "}, {"class_name", " C "}, {"exam_name", "E"}}, "className", " C "},
        {{{"eve_name", "  "}, {"class_name", " C "}, {"exam_name", "E"}}, "eventName", ""},
        {{{"eve_name", "A:"}}, "examName", ""},
        {{{"status", "failed"}, {"cause", "Exist"}}, "isSuccess", false},
        {{{"status", " SUCCESS\n"}}, "isSuccess", true},
        {{{"mobile", "true"}}, "mobile", false},
        {{{"duration", "90"}}, "duration", nullptr},
        {{{"url", "exam.example/quiz"}}, "url", nullptr},
        {{{"code", "  "}}, "eventCode", "GIVEN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.members.dump());
        // at() throws if toJson has no such field.
        EXPECT_EQ(ClosetEvent(row.members, "GIVEN").toJson().at(row.field), row.expected);
    }
}

// Non-object answers are refused as an incorrect code. Without a status, an object passes only
// when exam is boolean true. A status containing "ended" wins over success. A failed status passes
// when its cause contains "exist" in any case, or when exam is true. A missing or non-string
// cause, an unknown status or an empty status gives the connection message.
TEST(Event, StatusValidation)
{
    const std::string connection = "Your Connection Failed, Please try again later.";
    const std::vector<std::pair<Json, std::string>> rows{
        {Json(nullptr), "Event code may be incorrect"},
        {Json::array({Json::object({{"status", "success"}})}), "Event code may be incorrect"},
        {"success", "Event code may be incorrect"},
        {Json::object(), "Event code may be incorrect"},
        {{{"exam", true}}, "accepted"},
        {{{"exam", "true"}}, "Event code may be incorrect"},
        {{{"status", 1}, {"exam", true}}, "accepted"},
        {{{"status", "not_started_yet"}}, "This event did not start yet"},
        {{{"status", "Success but ENDED"}}, "This exam has ended"},
        {{{"status", " Success "}}, "accepted"},
        {{{"status", "FAILED"}, {"cause", "Student Already EXISTS"}}, "accepted"},
        {{{"status", "failed"}, {"cause", "busy"}, {"exam", true}}, "accepted"},
        {{{"status", "failed"}, {"cause", "busy"}, {"exam", 1}}, "Event code maybe incorrect"},
        {{{"status", "failed"}, {"cause", "busy"}}, "Event code maybe incorrect"},
        {{{"status", "failed"}}, connection},
        {{{"status", "failed"}, {"cause", 5}, {"exam", true}}, connection},
        {{{"status", "no_credit"}}, "No Credit"},
        {{{"status", "NOT_ALLOWED"}}, "You are not permitted to take this exam."},
        {{{"status", "pending"}}, connection},
        {{{"status", ""}, {"exam", true}}, connection},
    };
    for (const auto& [answer, text] : rows) {
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(errorText([&] { Response::validateStatus(answer); }), text);
    }
}

// end must be an integer and event_type a boolean; strings, 1.5 and 1 are refused. An ended status
// is reported before a missing end, and with both members missing, end is named first.
TEST(Event, ConstructorRefusesBeforeReading)
{
    Json answer = joinedAnswer();
    const std::vector<std::pair<std::function<void(Json&)>, std::string>> rows{
        {[](Json& a) { a.erase("end"); }, "Undefined key `end`"},
        {[](Json& a) { a["end"] = "1700000000"; }, "Undefined key `end`"},
        {[](Json& a) { a["end"] = 1.5; }, "Undefined key `end`"},
        {[](Json& a) { a.erase("event_type"); }, "Undefined key `event_type`"},
        {[](Json& a) { a["event_type"] = 1; }, "Undefined key `event_type`"},
        {[](Json& a) { a.erase("end"); a["status"] = "ended"; }, "This exam has ended"},
        {[](Json& a) { a.erase("end"); a.erase("event_type"); }, "Undefined key `end`"},
    };
    for (const auto& [change, text] : rows) {
        Json broken = answer;
        change(broken);
        SCOPED_TRACE(broken.dump());
        EXPECT_EQ(errorText([&] { Event event(broken); }), text);
    }
}

// The QuizLink fields are, in order: event code, student code, name, duration, quiz address, a
// "class: exam" title, image and token. Duration 75 becomes both endTime and duration. The token
// is appended as "&startquiz=" because the address already has a query.
TEST(Event, FromQuizLink)
{
    Event::QuizLink link{"EV9", "0042", "Ada L", "75", "https://moodle.example/mod/quiz/startattempt.php?cmid=5",
                         "Class A: Quiz 2", "https://moodle.example/pic.jpg", "tok"};
    Event event = Event::fromQuizLink(link);
    EXPECT_EQ(event.eventCode, "EV9");
    EXPECT_EQ(event.studentCode, 42);
    EXPECT_EQ(event.studentName, "Ada L");
    EXPECT_EQ(event.endTime, 75);
    EXPECT_EQ(event.duration, 75);
    ASSERT_TRUE(event.url);
    EXPECT_EQ(event.url->absoluteString(), "https://moodle.example/mod/quiz/startattempt.php?cmid=5&startquiz=tok");
    EXPECT_EQ(event.studentImage->absoluteString(), "https://moodle.example/pic.jpg");
    EXPECT_EQ(event.className, "Class A");
    EXPECT_EQ(event.examName, "Quiz 2");
    EXPECT_EQ(event.id, "");
    EXPECT_TRUE(event.isSuccess);
    EXPECT_TRUE(event.isEvent);
    EXPECT_FALSE(event.canRecordFace);
    EXPECT_EQ(event.proctorMethod, 1);

    // An unparsable duration gives 0, an address with a space gives no url, and an invalid UTF-8
    // name must still serialise with the replace handler.
    link.duration = "soon";
    link.quizAddress = "https://moodle.example/a b";
    link.studentName = "Bad \xff name";
    Event odd = Event::fromQuizLink(link);
    EXPECT_EQ(odd.endTime, 0);
    EXPECT_EQ(odd.duration, 0);
    EXPECT_EQ(odd.url, std::nullopt);
    EXPECT_NO_THROW(odd.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

// update writes each member as soon as it is read and returns the text for the first missing or
// wrong-typed key, or nullopt. A string "scanning" stops it: members read before it, such as
// microphone and excel_file, hold new values, while recording_type, manual_approve and mobile keep
// the answer's. proctorMethod returns to 1 only when update completes.
TEST(Event, UpdateStopsAtTheFirstMissingKey)
{
    Event event(joinedAnswer());
    const Json full{
        {"allowed_p", "['Word']"}, {"allowed_w", "['$new.example']"}, {"brand", false},
        {"microphone", false}, {"face_rec", false}, {"is_monitor", false}, {"word_file", true},
        {"excel_file", true}, {"scanning", false}, {"recording_type", "1"}, {"same_prof", true},
        {"manual_approve", "false"}, {"proctor_only", "true"}, {"mobile", "yes"}, {"remove_if_no_person", false},
    };
    Event updated = event;
    EXPECT_EQ(updated.update(full), std::nullopt);
    EXPECT_EQ(updated.allowedPrograms, std::vector<std::string>{"word"});
    EXPECT_EQ(updated.allowedWebsite.size(), 1u);
    EXPECT_TRUE(updated.publicWebList.empty());
    EXPECT_FALSE(updated.brand);
    EXPECT_FALSE(updated.canUseMicrophone);
    EXPECT_TRUE(updated.canUseExcelFile);
    EXPECT_EQ(updated.recordingType, Event::RecordingType::last5Minutes);
    EXPECT_TRUE(updated.canUseSameProf);
    EXPECT_FALSE(updated.manual_approve);
    EXPECT_TRUE(updated.isProctorOnly);
    EXPECT_EQ(updated.proctorMethod, 1); // absent: back to 1
    EXPECT_FALSE(updated.mobile);
    EXPECT_FALSE(updated.removePerson);

    Json partial = full;
    partial["scanning"] = "false";
    Event stopped = event;
    EXPECT_EQ(stopped.update(partial), "Undefined key `scanning`");
    EXPECT_EQ(stopped.allowedPrograms, std::vector<std::string>{"word"});
    EXPECT_TRUE(stopped.canUseExcelFile);      // read before the failure: new value
    EXPECT_FALSE(stopped.canUseMicrophone);    // new value
    EXPECT_TRUE(stopped.canUseScanning);       // from the answer, untouched
    EXPECT_EQ(stopped.recordingType, Event::RecordingType::full);
    EXPECT_TRUE(stopped.manual_approve);       // after the failure: untouched
    EXPECT_EQ(stopped.proctorMethod, 0);
    EXPECT_TRUE(stopped.mobile);

    Json numericType = full;
    numericType["recording_type"] = 2;
    EXPECT_EQ(Event(event).update(numericType), "Undefined key `recording_type`");
    // An array fails first at microphone, so the website and program lists are not required by
    // update.
    EXPECT_EQ(Event(event).update(Json::array()), "Undefined key `microphone`");
}

// access_type 0 or "1" gives "Exam has started" or "Event has started", depending on exam. Type 2
// shows the trimmed closest text, otherwise "n/a". Resumption needs a failed status, a cause equal
// to "exist" in any case, and resend_start as boolean false.
TEST(Event, StartingStateAndResumption)
{
    struct Row { Json members; std::string message; bool resumes; };
    const std::vector<Row> rows{
        {{{"access_type", 0}, {"exam", true}}, "Exam has started", false},
        {{{"access_type", "1"}, {"exam", false}, {"closest", "later"}}, "Event has started", false},
        {{{"access_type", 2}, {"closest", " tomorrow "}}, "tomorrow", false},
        {{{"access_type", 2}}, "n/a", false},
        {{{"closest", "tomorrow"}}, "n/a", false},
        {{{"status", "failed"}, {"cause", "EXIST"}, {"resend_start", false}}, "n/a", true},
        {{{"status", "failed"}, {"cause", "exists"}, {"resend_start", false}}, "n/a", false},
        {{{"status", "failed"}, {"cause", "exist"}, {"resend_start", true}}, "n/a", false},
        {{{"status", "failed"}, {"cause", "exist"}, {"resend_start", "false"}}, "n/a", false},
        {{{"status", "success"}, {"cause", "exist"}, {"resend_start", false}}, "n/a", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.members.dump());
        ClosetEvent event(row.members);
        EXPECT_EQ(event.startingStateMessage(), row.message);
        EXPECT_EQ(event.resumesStartedExam(), row.resumes);
    }
}

TEST(Event, AddressAllowed)
{
    ClosetEvent event(Json{
        {"url", "https://exam.example/quiz?id=1"},
        {"allowed_w", "['https://site.example/exam/', 'https://other.example/exam', 'https://other.example/docs*', "
                      "'https://root.example/', 'https://bare.example', 'https://wild.example/*', '$https://hidden.example/a']"},
    });
    auto url = [](const char* text) { return Url::parse(text); };
    const auto ref = url("https://exam.example/");
    struct Row { const char* address; bool withReferrer; bool allowed; };
    const std::vector<Row> rows{
        {"mailto:a@b.example", false, true},
        {"file:///tmp/x.html", false, true},
        {"https://exam.example/anything/else", false, true},
        {"https://evil.example/", false, false},
        {"https://evil.example/app.js", false, false},
        {"https://evil.example/app.js?v=2", true, true},
        {"https://evil.example/logo.PNG", true, false},
        {"https://evil.example/page.html", true, false},
        {"https://site.example/exam/", false, true},
        {"https://site.example/exam", false, false},
        {"https://other.example/exam", false, true},
        {"https://other.example/exam/", false, false},
        {"https://other.example/docs", false, true},
        {"https://other.example/docs/1", false, true},
        {"https://other.example/x/docs", false, true},
        {"https://other.example/mydocs", false, false},
        {"https://other.example/doc", false, false},
        {"https://root.example", false, true},
        {"https://root.example/", false, true},
        {"https://root.example/x", false, false},
        {"https://bare.example/", false, true},
        {"https://bare.example", false, true},
        {"https://wild.example/any/page", false, true},
        {"https://wild.example", false, true},
        {"https://hidden.example/a", false, true},
        {"https://hidden.example/b", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        auto address = url(row.address);
        ASSERT_TRUE(address);
        EXPECT_EQ(event.addressAllowed(address, row.withReferrer ? ref : std::nullopt), row.allowed);
    }
    EXPECT_TRUE(event.addressAllowed(std::nullopt));

    // "exam*" also matches "exams" and a middle segment, yet "exa" is too short. With no url
    // member, the exam host gains no exemption.
    ClosetEvent wildcardExam(Json{{"allowed_w", "['https://w.example/exam*']"}});
    for (const char* allowed : {"https://w.example/exams/1", "https://w.example/exam", "https://w.example/a/exam/b"})
        EXPECT_TRUE(wildcardExam.addressAllowed(url(allowed))) << allowed;
    EXPECT_FALSE(wildcardExam.addressAllowed(url("https://w.example/exa")));
    ClosetEvent noExamPage(Json{{"allowed_w", "[]"}});
    EXPECT_FALSE(noExamPage.addressAllowed(url("https://exam.example/quiz")));
}

// The answers include non-objects, binary data, an empty key, invalid UTF-8 appended to every
// string member, and, for each key, null, wrapped, huge negative and maximum unsigned values. Each
// must either construct or throw an AppError with text, and accepted must exceed 0, so the full
// read path runs at least once.
TEST(Event, OddInputNeverCrashes)
{
    const std::string oddBytes = "\xff\xfe\xc3(\xed\xa0\x80 \xe2\x82";
    std::vector<Json> answers{Json(nullptr), Json(true), Json(3.5), Json("x"), Json::array(),
                              Json::binary({1, 2, 3}), Json::object({{"", nullptr}})};
    Json everythingOdd = joinedAnswer();
    for (auto& member : everythingOdd)
        if (member.is_string())
            member = member.get<std::string>() + oddBytes;
    answers.push_back(everythingOdd);
    const Json base = joinedAnswer();
    for (const auto& [key, value] : base.items()) {
        for (const Json& replacement : {Json(nullptr), Json::array({value}), Json::object({{key, value}}), Json(-1e308),
                                        Json(std::numeric_limits<std::uint64_t>::max())}) {
            Json a = joinedAnswer();
            a[key] = replacement;
            answers.push_back(a);
        }
    }
    int accepted = 0;
    for (const Json& answer : answers) {
        try {
            Event event(answer, oddBytes, oddBytes);
            ++accepted;
            Json out = event.toJson();
            // The replace handler substitutes invalid UTF-8 instead of throwing while dumping.
            EXPECT_FALSE(out.dump(-1, ' ', false, Json::error_handler_t::replace).empty());
            event.addressAllowed(Url::parse("https://site.example/b"));
            (void)event.update(answer);
        } catch (const AppError& error) {
            EXPECT_FALSE(error.text().empty());
        }
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
