/*
 * Tests the development server's client-facing endpoints end to end: login, exam start, the
 * notification and upload paths, version checks, exam data, file downloads and the instructor's
 * decisions. Most tests start the server with the events below, log a student in to get a student
 * code, then post multipart or form requests and check the status and the JSON members the client
 * reads. The last test checks that a bad events file stops the server from starting.
 */
#include "DevServer.h"
#include "RawHttp.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace veyla::test {
namespace {

using nlohmann::json;

// The event code of the trial event defined in events().
const std::string trial = "5C07E2B1D49A0F3E8B6D21F";

// Parses without throwing, so a body that is not JSON shows up as a failed expectation with the
// status and body, and the test goes on with a discarded value.
json parsed(const raw::Answer& a)
{
    json j = json::parse(a.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << a.status << " [" << a.body << "]";
    return j;
}

// The form body is sent as given, so the caller must percent-encode the name.
json login(const DevServer& s, const std::string& code, const std::string& name)
{
    return parsed(raw::postForm(s.port(), "/mod_api/add_not_reg_student_new/", "e_code=" + code + "&s_name=" + name));
}

// Four events: the trial one with a 45-minute duration and allowed programs, CLOSED limited to the
// listed student Ann and carrying a quiz URL, and LATER and OVER in their not-started and ended
// states.
json events()
{
    return {{"events",
             {{{"code", trial}, {"trial", true}, {"duration", 45}, {"recording_type", "1"}, {"allowed_p", {"Zoom.us", "Teams"}}},
              {{"code", "CLOSED"}, {"students", {"Ann"}}, {"url", "https://quiz.example/attempt"}},
              {{"code", "LATER"}, {"state", "not_started"}},
              {{"code", "OVER"}, {"state", "ended"}}}}};
}

TEST(DevServerLogin, AnswersEachCodeAndNameAsTheClientExpects)
{
    DevServer server({events(), {}});
    struct Case {
        std::string code, name, status;
    };
    // %26 is a percent-encoded "&". An empty name or an unknown code fails, CLOSED admits only
    // Ann, and LATER and OVER answer with their state.
    for (const Case& c : std::vector<Case>{{trial, "Tom %26 Jerry", "success"},
                                           {trial, "", "failed"},
                                           {"NOPE", "Tom", "failed"},
                                           {"CLOSED", "Ann", "success"},
                                           {"CLOSED", "Bob", "not_allowed"},
                                           {"LATER", "Ann", "not_started"},
                                           {"OVER", "Ann", "ended"}}) {
        const json a = login(server, c.code, c.name);
        EXPECT_EQ(a.value("status", ""), c.status) << c.code << " " << c.name << ": " << a.dump();
    }
    const auto students = server.students();
    // Of the seven logins only Tom & Jerry's and Ann's succeeded, and only they became students.
    ASSERT_EQ(students.size(), 2u);
    // The name is stored decoded.
    EXPECT_EQ(students[0]["name"], "Tom & Jerry");
}

TEST(DevServerLogin, TrialEventCarriesEveryMemberTheEventRecordRequires)
{
    DevServer server({events(), {}});
    const json a = login(server, trial, "Tom");
    EXPECT_EQ(a["status"], "success");
    EXPECT_TRUE(a["end"].is_number_integer());
    EXPECT_TRUE(a["event_type"].is_boolean());
    EXPECT_TRUE(a["student_code"].is_number_integer());
    EXPECT_EQ(a["code"], trial);
    // Login gives the duration as a string while the start answer below gives it as a number.
    EXPECT_EQ(a["remaining_time"], "45");
    EXPECT_EQ(a["recording_type"], "1");
    // The allowed programs come back as text in a single-quoted list form, and an absent window
    // list as "[]".
    EXPECT_EQ(a["allowed_p"], "['Zoom.us', 'Teams']");
    EXPECT_EQ(a["allowed_w"], "[]");
    for (const char* key : {"microphone", "face_rec", "is_monitor", "word_file", "excel_file", "scanning", "same_prof", "mobile",
                            "remove_if_no_person", "manual_approve", "recording_programs"})
        EXPECT_TRUE(a[key].is_boolean()) << key;
    // The same name again gets the same code.
    EXPECT_EQ(login(server, trial, "Tom")["student_code"], a["student_code"]);
}

TEST(DevServerStart, StartsOnceAndResumesAfterARestartOfTheClient)
{
    DevServer server({events(), {}});
    const auto code = login(server, trial, "Tom")["student_code"];
    const auto start = parsed(raw::postMultipart(server.port(), "/mod_api/inv_stu_start_exam/", {{"s_name", {}, "Tom"}, {"e_code", {}, trial}}));
    EXPECT_EQ(start["status"], "success");
    EXPECT_EQ(start["remaining_time"], 45);
    // "no" stands for an event without a quiz URL.
    EXPECT_EQ(start["url"], "no");

    // Logging in again after the start: the client must ask for the remaining time instead.
    const json again = login(server, trial, "Tom");
    EXPECT_EQ(again["status"], "failed");
    EXPECT_EQ(again["cause"], "exist");
    // A login after the start fails with cause "exist" but keeps the student code, so the client
    // goes on through get_remaining_time.
    EXPECT_EQ(again["resend_start"], false);
    EXPECT_EQ(again["student_code"], code);
    const auto remaining =
        parsed(raw::postMultipart(server.port(), "/mod_api/get_remaining_time/", {{"s_name", {}, "Tom"}, {"e_code", {}, trial}}));
    EXPECT_EQ(remaining["status"], "success");
    EXPECT_TRUE(remaining["remaining_time"].is_number_integer());

    const auto stranger =
        parsed(raw::postMultipart(server.port(), "/mod_api/inv_stu_start_exam/", {{"s_name", {}, "Bob"}, {"e_code", {}, "CLOSED"}}));
    // CLOSED refuses a student not on its list at the start as well.
    EXPECT_EQ(stranger["status"], "failed");
    EXPECT_EQ(stranger["cause"], "wrong_student");
    const auto listed =
        parsed(raw::postMultipart(server.port(), "/mod_api/inv_stu_start_exam/", {{"s_name", {}, "Ann"}, {"e_code", {}, "CLOSED"}}));
    EXPECT_EQ(listed["url"], "https://quiz.example/attempt");
}

TEST(DevServerEndpoints, EveryPathAnswersWithTheMembersTheClientReads)
{
    DevServer server({events(), {}});
    // The student code from login is sent back as text in the id fields below.
    const std::string sid = std::to_string(login(server, trial, "Tom")["student_code"].get<int>());
    const std::vector<raw::Part> report = {{"code", {}, trial}, {"ctime", {}, "9:5:7"}, {"id", {}, sid}, {"s_name", {}, "Tom"}};
    const std::vector<raw::Part> ids = {{"e_code", {}, trial}, {"e_id", {}, sid}};
    const std::vector<raw::Part> student = {{"s_code", {}, sid}, {"e_code", {}, trial}};
    const raw::Part image{"fimage", "a.jpg", "JPEG"};
    struct Case {
        std::string path;
        std::vector<raw::Part> parts;
        std::vector<std::string> members;
    };
    // Each case names a path, the parts the client sends, and the members its answer must contain.
    const std::vector<Case> cases = {
        {"/external_notifications/start_student_event/", {{"code", {}, trial}, {"s_name", {}, "Tom"}}, {"status"}},
        {"/mod_api/get_team_url_new/", student,
         {"microphone", "face_rec", "is_monitor", "word_file", "excel_file", "scanning", "recording_type", "same_prof"}},
        {"/mod_api/received_exam_start/", student, {"status"}},
        {"/mod_api/black_list_mac/", {{"e_code", {}, trial}}, {"recording_programs_list"}},
        {"/mod_api/check_mobile_server_com/", student, {"mobile_entered", "status"}},
        {"/external_notifications/allow_no_cam/", report, {"status"}},
        {"/external_notifications/allow_no_mic/", report, {"status"}},
        {"/external_notifications/allow_v_m/", report, {"status"}},
        {"/external_notifications/check_manual_admission/", ids, {"allowed"}},
        {"/external_notifications/check_mobile_permission/", ids, {"allowed"}},
        {"/external_notifications/check_cam_permission/", ids, {"allowed"}},
        {"/external_notifications/check_mic_permission/", ids, {"allowed"}},
        {"/external_notifications/check_v_m_permission/", ids, {"allowed"}},
        {"/external_notifications/check_mobile_server_com/", ids, {"allowed"}},
        {"/external_notifications/upload_cam/", {{"code", {}, trial}, {"e_id", {}, sid}, image}, {"status"}},
        {"/external_notifications/upload_screen/", {{"code", {}, trial}, {"e_id", {}, sid}, {"simage", "s.jpg", "x"}}, {"status"}},
        {"/external_notifications/upload_rear_stream/", {{"code", {}, trial}, {"e_id", {}, sid}, {"simage", "m.jpg", "x"}}, {"status"}},
        {"/external_notifications/upload_for_monitor/", {{"code", {}, trial}, {"e_id", {}, sid}, image}, {"status"}},
        {"/external_notifications/audio_cheat/", {{"names", {}, "office"}, {"audio", "a.m4a", "x"}}, {"status"}},
        {"/external_notifications/faces/", {{"stat", {}, "Multiple faces detected"}, {"image", "f.jpg", "x"}}, {"status"}},
        {"/external_notifications/upload_single_cheat/", {{"code", {}, trial}, {"s_name", {}, "Tom"}, {"report", "report.csv", "a,b"}}, {"status"}},
        {"/external_notifications/open_program/", {{"names", {}, "Zoom"}, {"image", "p.jpg", "x"}}, {"status"}},
        {"/external_notifications/student_identification/", {{"posative", {}, "True"}, {"image", "i.jpg", "x"}}, {"status"}},
        {"/external_notifications/allow_manual_admission/", {{"image", {}, "<img>"}, {"posative", {}, "True"}, {"image", "faceid.jpg", "x"}}, {"status"}},
        {"/external_notifications/allow_no_mobile/", {{"simage", "mobile.jpg", "x"}}, {"status"}},
        {"/external_notifications/send_private_chat/", {{"e_code", {}, trial}, {"e_id", {}, sid}, {"message", {}, "Hello"}}, {"status"}},
        {"/external_notifications/chat_seen/", ids, {"status"}},
        {"/examination/pc_submit_answers2/",
         {{"answers", {}, R"([{"questionId":"q1","answer":"4"}])"}, {"eventCode", {}, trial}, {"classId", {}, "1"}, {"studentId", {}, sid}},
         {"status"}},
    };
    for (const auto& c : cases) {
        const auto answer = raw::postMultipart(server.port(), c.path, c.parts);
        EXPECT_EQ(answer.status, 200) << c.path;
        const json j = parsed(answer);
        for (const auto& m : c.members)
            EXPECT_TRUE(j.contains(m)) << c.path << " lacks " << m << ": " << j.dump();
        // Where an answer has a status, it must be "success" or "done".
        if (j.contains("status")) {
            EXPECT_THAT(j["status"].get<std::string>(), testing::AnyOf("success", "done")) << c.path;
        }
    }
    for (const char* path : {"/notification/mac_version2/", "/notification/mac_version/"}) {
        const json v = parsed(raw::get(server.port(), path));
        EXPECT_TRUE(v["version"].is_number_integer()) << path;
        EXPECT_TRUE(v["link"].is_string()) << path;
    }
    // The exam data is JSON text inside a JSON string.
    const json data = parsed(raw::postForm(server.port(), "/examination/api/pc_exam_data/", "event_code=" + trial));
    ASSERT_TRUE(data.is_string());
    const json inner = json::parse(data.get<std::string>());
    EXPECT_TRUE(inner["class_id"].is_number_integer());
    EXPECT_EQ(inner["event_id"], trial);
    std::set<std::string> kinds;
    for (const auto& q : inner["questions"])
        kinds.insert(q["type"].get<std::string>());
    // The exam data must hold questions of all six types.
    EXPECT_EQ(kinds, (std::set<std::string>{"mcq", "bool", "text", "file", "record_audio", "record_video"}));

    EXPECT_EQ(server.chats().at(0)["message"], "Hello");
    // The class id was sent as "1" and is stored as that string.
    EXPECT_EQ(server.answers().at(0)["class_id"], "1");
    // An unknown path answers 404.
    EXPECT_EQ(raw::postMultipart(server.port(), "/no/such/path/", {}).status, 404);
}

TEST(DevServerEndpoints, BrandAndScanFilesArriveAsZipArchivesWithAnUnquotedName)
{
    TempDir files;
    writeFile(files / "intro.mp4", "MP4DATA");
    writeFile(files / "page1.jpg", "JPEG1");
    DevServer server({json{{"events", {{{"code", "B"}, {"brand", true}, {"brandFile", (files / "intro.mp4").string()},
                                        {"scanImages", {(files / "page1.jpg").string()}}}}}},
                      {}});
    const auto brand = raw::postMultipart(server.port(), "/mod_api/download_brand_file/", {{"e_code", {}, "B"}});
    EXPECT_EQ(brand.headers.at("content-disposition"), "attachment; filename=intro.mp4.zip");
    ASSERT_GE(brand.body.size(), 4u);
    // The body begins with the ZIP local file header signature.
    EXPECT_EQ(brand.body.substr(0, 4), std::string("PK\x03\x04", 4));
    // The file's bytes appear unchanged in the archive body.
    EXPECT_NE(brand.body.find("MP4DATA"), std::string::npos);

    const auto scans = raw::postMultipart(server.port(), "/external_notifications/download_scan_mobile/", {{"code", {}, "B"}, {"id", {}, "1"}});
    EXPECT_EQ(scans.status, 200);
    EXPECT_NE(scans.body.find("page1.jpg"), std::string::npos);
    // An event without a brand file answers 404.
    EXPECT_EQ(raw::postMultipart(server.port(), "/mod_api/download_brand_file/", {{"e_code", {}, "NONE"}}).status, 404);

    // An event may name the header exactly, to try the client against other servers' quoting.
    server.addEvent({{"code", "Q"}, {"brandFile", (files / "intro.mp4").string()},
                     {"brandDisposition", "attachment; filename=\"intro.mp4.zip\""}});
    EXPECT_EQ(raw::postMultipart(server.port(), "/mod_api/download_brand_file/", {{"e_code", {}, "Q"}}).headers.at("content-disposition"),
              "attachment; filename=\"intro.mp4.zip\"");
}

TEST(DevServerInstructor, DecisionAppearsAfterTheConfiguredPollsForEachStudent)
{
    DevServer server({events(), {}});
    // The camera decision is false and appears only on a later contact for each student.
    server.setInstructorAnswer("allowNoCamera", false, 0, 2);
    auto poll = [&](const std::string& sid) {
        return parsed(raw::postMultipart(server.port(), "/external_notifications/check_cam_permission/",
                                         {{"e_code", {}, trial}, {"e_id", {}, sid}}));
    };
    // The student's report is his first contact; the first poll still has no decision.
    raw::postMultipart(server.port(), "/external_notifications/allow_no_cam/", {{"code", {}, trial}, {"id", {}, "7"}});
    EXPECT_FALSE(poll("7").contains("allowed")); // second contact
    EXPECT_EQ(poll("7")["allowed"], false);
    // Student 8 has no contact yet, so his count starts afresh.
    EXPECT_FALSE(poll("8").contains("allowed")); // another student waits on his own
    // Other kinds keep their answer: allowed at once.
    EXPECT_EQ(parsed(raw::postMultipart(server.port(), "/external_notifications/check_mic_permission/",
                                        {{"e_code", {}, trial}, {"e_id", {}, "7"}}))["allowed"],
              true);
}

TEST(DevServerInstructor, EventsFileSetsTheCompanionPresence)
{
    // With afterPolls 1 the companion phone shows up on the second check only.
    DevServer server({json{{"events", {{{"code", "P"}, {"instructor", {{"mobileEntered", {{"allowed", true}, {"afterPolls", 1}}}}}}}}}, {}});
    auto check = [&] {
        return parsed(raw::postMultipart(server.port(), "/mod_api/check_mobile_server_com/", {{"s_code", {}, "5"}, {"e_code", {}, "P"}}));
    };
    // The member is present from the first check, as false.
    EXPECT_EQ(check()["mobile_entered"], false);
    EXPECT_EQ(check()["mobile_entered"], true);
}

TEST(DevServerStartup, RefusesABadEventsFileWithTheReason)
{
    // A missing "code", an unknown instructor kind ("allowNoCam" instead of "allowNoCamera") or a
    // state outside the accepted values stops the server from starting, and the message names the
    // member.
    EXPECT_THAT([] { DevServer server({json{{"events", {{{"name", "no code"}}}}}, {}}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("\"code\"")));
    EXPECT_THAT([] { DevServer server({json{{"events", {{{"code", "X"}, {"instructor", {{"allowNoCam", true}}}}}}}, {}}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("allowNoCam")));
    EXPECT_THAT([] { DevServer server({json{{"events", {{{"code", "X"}, {"state", "closed"}}}}}, {}}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("\"state\" must be")));
}

} // namespace
} // namespace veyla::test
