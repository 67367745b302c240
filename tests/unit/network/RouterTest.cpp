/*
 * Tests Router, which turns each endpoint into a path, an HTTP method, an optional HTTPBody and a
 * complete request. It reads student and event details from a Response session. The startExam path
 * is recomputed on each call from the event's resume fields. Upload bodies choose their parameters
 * from event flags, and the time text passed in becomes the ctime value.
 */
#include "network/Router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veyla {
namespace {

using Upload = Router::Notification::Upload;
using Permission = Router::Notification::Permission;

// Builds a successful event answer; keys in extra replace the base ones through update(). Its
// student_code "42" later shows up as the "id" parameter.
Json eventAnswer(Json extra = Json::object())
{
    Json answer{{"status", "success"}, {"end", 1767225600}, {"event_type", true}, {"code", "EV-1"},
                {"student_code", "42"}, {"student_name", "Ann Lee"}};
    answer.update(extra);
    return answer;
}

// Flattens a body's parameters into a map, with later duplicate keys overwriting earlier ones; a
// missing body or missing parameters gives an empty map.
std::map<std::string, std::string> parametersOf(const std::optional<HTTPBody>& body)
{
    std::map<std::string, std::string> out;
    if (body && body->parameters)
        for (const auto& [k, v] : *body->parameters)
            out[k] = v;
    return out;
}

TEST(Router, StartPathFollowsTheEventsResumeStateAtEachBuild)
{
    Response session;
    session._event = std::make_shared<Response::Event>(eventAnswer());
    EXPECT_EQ(Router::path(Router::Session::startExam, session), "mod_api/inv_stu_start_exam/");

    // The server said the student already started: cause exist, not success, resend false.
    session._event->isSuccess = false;
    session._event->cause = "Exist";
    session._event->resendStart = false;
    EXPECT_EQ(Router::path(Router::Session::startExam, session), "mod_api/get_remaining_time/");

    // With resendStart unset, the other two fields alone do not switch the path back to remaining
    // time.
    session._event->resendStart = std::nullopt;
    EXPECT_EQ(Router::path(Router::Session::startExam, session), "mod_api/inv_stu_start_exam/");
}

TEST(Router, OnlyTheVersionChecksAreGetRequestsUnderNotification)
{
    Response session;
    session._event = std::make_shared<Response::Event>(eventAnswer());
    // Holds one endpoint of every kind; the version checks are exactly those whose path begins
    // with "notification/".
    const std::vector<Router::Endpoint> all{
        Router::Session::startExam, Router::Session::startStudentEvent, Router::Session::teamURL,
        Router::Session::receivedExamStart, Router::Session::downloadScanMobile, Router::ClientCheck::macVersion2,
        Router::ClientCheck::macVersion, Router::ClientCheck::blackList, Router::ClientCheck::checkMobileServerCom,
        Router::Login{"E", "N"}, Permission::allowNoCamera, Permission::checkMobileServer,
        Router::Notification::Poll{Permission::allowNoMic}, Upload{Upload::camera{"/tmp/a.jpg"}},
        Router::Chat{Router::Chat::chatSeen{}}, Router::Content::pcExamData,
        Router::ExamAnswers{Router::ExamAnswers::examAnswersUpload{}}};
    for (const auto& e : all) {
        const std::string path = Router::path(e, session);
        // rfind with start position 0 can only match at the front, so this is a prefix test.
        const bool version = path.rfind("notification/", 0) == 0;
        EXPECT_EQ(Router::method(e), version ? "GET" : "POST") << path;
        const auto* permission = std::get_if<Permission>(&e);
        // Only the GET requests and the checkMobileServer permission go without a body.
        const bool noBody = version || (permission && *permission == Permission::checkMobileServer);
        EXPECT_EQ(Router::body(e, session, "1:2:3").has_value(), !noBody) << path;
        EXPECT_EQ(path.back(), '/') << path;
    }
}

TEST(Router, FaceUploadStatTextFollowsTheFlagsInOrder)
{
    Response session;
    session._event = std::make_shared<Response::Event>(eventAnswer());
    struct Case {
        bool faceCheating, multipleFaces;
        const char* stat;
    };
    // The flags are checked in order: faceCheating wins even when multipleFaces is also set, and
    // with neither set the text is the no-person one.
    for (const Case& c : {Case{true, true, "Face not Matched"}, Case{false, true, "Multiple faces detected"},
                          Case{false, false, "No person and no face detected"}}) {
        auto p = parametersOf(Router::body(Upload{Upload::face{"/x/f.jpg", c.faceCheating, c.multipleFaces}}, session, "9:5:3"));
        EXPECT_EQ(p["stat"], c.stat);
        EXPECT_EQ(p["ctime"], "9:5:3");
        EXPECT_EQ(p["id"], "42");
    }
}

TEST(Router, ManualAdmissionSendsTheEnteredIdOnlyWhenTheEventAsksForIt)
{
    Response session;
    // A 4x6 three-channel image, so imageDescription has a real image to describe.
    session.faceImage = Image(4, 6, CV_8UC3);
    struct Case {
        bool manualApprove;
        std::optional<std::string> entered;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {true, "ID-77", {"image", "code", "ctime", "id", "s_name", "id_number", "posative"}},
        {true, std::nullopt, {"image", "code", "ctime", "id", "s_name", "posative"}},
        {true, "", {"image", "code", "ctime", "id", "s_name", "posative"}},
        {false, "ID-77", {"image", "code", "ctime", "id", "s_name", "posative"}},
    };
    for (const auto& c : cases) {
        session._event = std::make_shared<Response::Event>(eventAnswer({{"manual_approve", c.manualApprove}}));
        session.studentEnteredId = c.entered;
        auto body = Router::body(Upload{Upload::allowManualAdmition{"/x/id.jpg", true}}, session, "1:2:3");
        ASSERT_TRUE(body && body->parameters && body->files);
        std::vector<std::string> keys;
        for (const auto& [k, v] : *body->parameters)
            keys.push_back(k);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(parametersOf(body)["posative"], "True");
        EXPECT_EQ(parametersOf(body)["image"], Router::imageDescription(*session.faceImage));
        // The file name is the last component of the given path.
        EXPECT_EQ(body->files->front().fileName, "id.jpg");
    }
}

TEST(Router, SingleUploadTakesBytesOrAFileUnderTheGivenName)
{
    Response session;
    session._event = std::make_shared<Response::Event>(eventAnswer());
    // A string payload becomes an in-memory file part under the key "report", carrying the given
    // name.
    auto fromBytes = Router::body(Upload{Upload::single{std::string("abc"), "system_info.txt"}}, session, "");
    ASSERT_TRUE(fromBytes && fromBytes->files);
    EXPECT_EQ(fromBytes->files->front().key, "report");
    EXPECT_EQ(fromBytes->files->front().fileName, "system_info.txt");
    EXPECT_EQ(fromBytes->files->front()._data, "abc");

    auto fromFile =
        Router::body(Upload{Upload::single{std::filesystem::path("/tmp/Veyla Exam/x.jpg"), "image.jpg"}}, session, "");
    ASSERT_TRUE(fromFile && fromFile->files);
    EXPECT_EQ(fromFile->files->front().fileName, "image.jpg");
    EXPECT_EQ(fromFile->files->front().url, std::filesystem::path("/tmp/Veyla Exam/x.jpg"));
}

TEST(Router, RequestAppendsThePathAndSetsHeadersOnlyWithABody)
{
    Response session;
    session._event = std::make_shared<Response::Event>(eventAnswer());
    // A base with or without a trailing slash must give the same URL, with one slash before the
    // path.
    for (const std::string base : {"http://h:1/api", "http://h:1/api/"}) {
        auto post = Router::request(Router::ClientCheck::blackList, session, base, "1:2:3", "UA");
        EXPECT_EQ(post.url, "http://h:1/api/mod_api/black_list_mac/");
        EXPECT_EQ(post.method, "POST");
        // A POST carries the content type first and the user agent second, and both requests use a
        // 60-second timeout.
        ASSERT_EQ(post.headers.size(), 2u);
        EXPECT_THAT(post.headers[0].second, testing::StartsWith("multipart/form-data; boundary="));
        EXPECT_EQ(post.headers[1], (std::pair<std::string, std::string>{"User-Agent", "UA"}));
        EXPECT_EQ(post.timeout, std::chrono::seconds(60));

        auto get = Router::request(Router::ClientCheck::macVersion2, session, base, "1:2:3", "UA");
        EXPECT_EQ(get.url, "http://h:1/api/notification/mac_version2/");
        EXPECT_EQ(get.method, "GET");
        EXPECT_TRUE(get.headers.empty());
        EXPECT_EQ(get.body, nullptr);
    }
}

TEST(Router, TimeTextIsUnpaddedLocalTime)
{
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 2;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 3;
    // A tm_isdst of -1 lets mktime decide daylight saving, so the round trip gives back 9:05:03
    // local time on any machine.
    local.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
    // Hours, minutes and seconds are printed without zero padding; the date plays no part.
    EXPECT_EQ(Router::timeText(t), "9:5:3");
}

} // namespace
} // namespace veyla
