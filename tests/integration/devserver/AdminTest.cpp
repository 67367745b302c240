/*
 * Tests the development server's admin side: the record of each request with its raw bytes and
 * headers, reset, and the fault injection that changes answers per path for a number of requests
 * or until cleared. Requests go through the raw HTTP helpers and, where a connection must be held
 * open or sent by hand, plain loopback sockets. The fault tests check that a counted fault touches
 * only its path and is used up, that delayed and refused answers leave other traffic working, that
 * command-line flags act from startup, and that bad admin input fails with its reason.
 */
#include "DevServer.h"
#include "LoopbackSocket.h"
#include "RawHttp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veyla::test {
namespace {

using nlohmann::json;
// The event code used for the trial event in these tests.
const std::string trial = "5C07E2B1D49A0F3E8B6D21F";
const std::string boundary = "6F1C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5";

TEST(DevServerAdmin, ListsEachRequestWithItsExactBytesAndHeaders)
{
    DevServer server;
    // The file part holds five binary bytes, among them a NUL and CR LF; the length form of the
    // string constructor is needed because the literal would end at the NUL.
    const std::string body = raw::multipart(boundary, {{"code", {}, trial}, {"e_id", {}, "12"}, {"fimage", "cam.jpg", std::string("\xff\xd8\0\r\n", 5)}});
    raw::post(server.port(), "/external_notifications/upload_cam/?x=1", "multipart/form-data; boundary=" + boundary, body);
    raw::postForm(server.port(), "/mod_api/add_not_reg_student_new/", "e_code=" + trial + "&s_name=Tom");
    raw::get(server.port(), "/notification/mac_version2/");
    // Admin calls go through the same server, yet the three-request count below must not include
    // them.
    server.admin("GET", "uploads"); // admin calls are not listed

    const auto all = server.requests();
    ASSERT_EQ(all.size(), 3u);
    const auto& upload = all[0];
    EXPECT_EQ(upload.method, "POST");
    // The query string is split off the path and kept on its own.
    EXPECT_EQ(upload.path, "/external_notifications/upload_cam/");
    EXPECT_EQ(upload.query, "x=1");
    EXPECT_EQ(upload.body, body);
    EXPECT_TRUE(upload.bodyComplete());
    EXPECT_EQ(upload.header("content-type"), "multipart/form-data; boundary=" + boundary);
    // The User-Agent is not passed in the call, so it comes from the raw helpers.
    EXPECT_EQ(upload.header("User-Agent"), "macOS_INTEL_2.0.0_2");
    EXPECT_EQ(upload.params.at("e_id"), "12");
    ASSERT_EQ(upload.files.size(), 1u);
    EXPECT_EQ(upload.files[0].fileName, "cam.jpg");
    EXPECT_EQ(upload.files[0].contentType, "\"content-type header\"");
    EXPECT_EQ(upload.files[0].size, 5u);
    // Only headers the client actually sent are recorded; no CGI-style variables are added.
    EXPECT_FALSE(upload.hasHeader("REMOTE_ADDR"));

    EXPECT_EQ(all[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(all[1].params.at("s_name"), "Tom");
    EXPECT_EQ(all[2].method, "GET");
    EXPECT_TRUE(all[2].body.empty());

    // The filter is given without its slashes and still finds the single login request.
    EXPECT_EQ(server.requests("mod_api/add_not_reg_student_new").size(), 1u);
    EXPECT_EQ(server.lastRequest("/notification/mac_version2/")->id, all[2].id);
    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.students().size(), 1u);

    server.reset();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(server.uploads().empty());
    EXPECT_TRUE(server.students().empty());
}

TEST(DevServerFaults, EachFaultChangesTheAnswerForItsPathAndCount)
{
    DevServer server;
    const std::string path = "/external_notifications/upload_cam/";
    struct Case {
        std::function<void()> inject;
        std::function<void(const raw::Answer&)> check;
    };
    // Each fault is injected with a count of 1 for the upload path only.
    const std::vector<Case> cases = {
        {[&] { server.answerNonJson(path, 1); },
         [](const raw::Answer& a) { EXPECT_TRUE(json::parse(a.body, nullptr, false).is_discarded()) << a.body; }},
        {[&] { server.answerFailed(path, 1); }, [](const raw::Answer& a) { EXPECT_EQ(json::parse(a.body)["status"], "failed"); }},
        {[&] { server.answerWith("\"ok\"", path, 1); }, [](const raw::Answer& a) { EXPECT_EQ(a.body, "\"ok\""); }},
        {[&] { server.answerWith("{\"status\":\"OK\"}", path, 1); }, [](const raw::Answer& a) { EXPECT_EQ(a.body, "{\"status\":\"OK\"}"); }},
        {[&] { server.answerHuge(5u << 20, path, 1); },
         [](const raw::Answer& a) {
             // 5u << 20 is 5 MiB, 5,242,880 bytes, and it must arrive in full.
             EXPECT_EQ(a.body.size(), 5u << 20);
             EXPECT_TRUE(a.complete);
         }},
        {[&] { server.dropConnection(path, 1); },
         [](const raw::Answer& a) {
             // A dropped connection leaves the answer incomplete and short.
             EXPECT_FALSE(a.complete);
             EXPECT_LT(a.body.size(), 4096u);
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Failures are marked with the index of the case.
        SCOPED_TRACE(i);
        cases[i].inject();
        // Another path is untouched.
        EXPECT_EQ(json::parse(raw::get(server.port(), "/notification/mac_version2/").body)["version"], 2);
        cases[i].check(raw::postMultipart(server.port(), path, {{"fimage", "a.jpg", "x"}}));
        // The count is used up: the next answer is the normal one.
        EXPECT_EQ(json::parse(raw::postMultipart(server.port(), path, {{"fimage", "a.jpg", "x"}}).body)["status"], "success");
    }
    // Faults without a count last until cleared, and apply to every path.
    server.answerFailed();
    EXPECT_EQ(json::parse(raw::get(server.port(), "/notification/mac_version2/").body)["status"], "failed");
    EXPECT_EQ(json::parse(raw::get(server.port(), "/notification/mac_version2/").body)["status"], "failed");
    // Two answers did not use up the fault: it is still the only one listed.
    EXPECT_EQ(server.admin("GET", "faults")["faults"].size(), 1u);
    server.clearFaults();
    EXPECT_EQ(json::parse(raw::get(server.port(), "/notification/mac_version2/").body)["version"], 2);
    // Every upload was stored in spite of the faults.
    EXPECT_EQ(server.uploads().size(), cases.size() * 2);
}

TEST(DevServerFaults, DelayedAnswerComesAfterLaterOnes)
{
    DevServer server;
    server.delayAnswers(60, "/mod_api/received_exam_start/", 1);
    // A raw socket, so the request can be sent without waiting for its answer.
    const int slow = test::connectLoopback(server.port());
    ASSERT_GE(slow, 0);
    const std::string request = "POST /mod_api/received_exam_start/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(::send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Waiting until the server holds the first request makes sure the second arrives after it.
    ASSERT_TRUE(server.waitForRequests("/mod_api/received_exam_start/", 1));
    // A request sent later is answered while the delayed one still waits.
    EXPECT_EQ(raw::postMultipart(server.port(), "/mod_api/received_exam_start/", {}).status, 200);
    pollfd p{slow, POLLIN, 0};
    // A zero timeout: nothing is readable yet on the delayed connection.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::close(slow);
}

TEST(DevServerFaults, RefusedConnectionsComeBackOnTheSamePort)
{
    DevServer server;
    const int port = server.port();
    // A connection the client keeps from before the refusal must not be served during it.
    const int pooled = test::connectLoopback(port);
    ASSERT_GE(pooled, 0);
    const std::string request = "GET /notification/mac_version2/ HTTP/1.1\r\nHost: x\r\n\r\n";
    // Reads until the server closes the connection or recv fails; MSG_NOSIGNAL keeps a send on a
    // closed connection from raising SIGPIPE.
    auto exchange = [&] {
        ::send(pooled, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply;
        char buf[4096];
        for (ssize_t n; (n = ::recv(pooled, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
        return reply;
    };
    EXPECT_THAT(exchange(), testing::StartsWith("HTTP/1.1 200"));
    server.refuseConnections(0.5);
    EXPECT_EQ(exchange(), "");
    ::close(pooled);
    // New connections are refused outright while the refusal lasts.
    EXPECT_THROW(raw::get(port, "/notification/mac_version2/"), std::runtime_error);
    ASSERT_TRUE(server.waitUntilListening());
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(raw::get(port, "/notification/mac_version2/").status, 200);
    // Only the first exchange and the last GET were recorded; nothing was served during the
    // refusal.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(DevServerFaults, CommandLineFlagsApplyFromTheStart)
{
    // The flags are given to the server at startup: every answer fails, and the instructor denies
    // the microphone request.
    DevServer server({std::nullopt, {"--failed", "--instructor", "allowNoMic=deny"}});
    EXPECT_EQ(json::parse(raw::get(server.port(), "/notification/mac_version2/").body)["status"], "failed");
    // clearFaults() ends the failure but leaves the instructor's denial in place.
    server.clearFaults();
    EXPECT_EQ(json::parse(raw::postMultipart(server.port(), "/external_notifications/check_mic_permission/",
                                             {{"e_code", {}, trial}, {"e_id", {}, "1"}})
                              .body)["allowed"],
              false);

    // A server started refusing becomes reachable once waitUntilListening() succeeds.
    DevServer late({std::nullopt, {"--refuse", "0.3"}});
    ASSERT_TRUE(late.waitUntilListening());
    EXPECT_EQ(raw::get(late.port(), "/notification/mac_version2/").status, 200);
}

TEST(DevServerAdmin, BadAdminInputIsRefusedWithTheReason)
{
    DevServer server;
    EXPECT_THAT([&] { server.admin("POST", "faults", {{"kind", "explode"}}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("unknown fault kind")));
    EXPECT_THAT([&] { server.admin("POST", "events", {{"eve_name", "x"}}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("\"code\"")));
    EXPECT_THAT([&] { server.admin("POST", "instructor", {{"kind", "allowNoMic"}, {"allowed", "yes"}}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("allowed")));
    // Malformed JSON sent straight to the admin path gets a 400 instead of an exception from the
    // helper.
    const auto a = raw::post(server.port(), "/admin/faults", "application/json", "{not json");
    EXPECT_EQ(a.status, 400);
    // An event added at run time is used by the next login.
    server.addEvent({{"code", "NEW"}, {"microphone", false}});
    EXPECT_EQ(json::parse(raw::postForm(server.port(), "/mod_api/add_not_reg_student_new/", "e_code=NEW&s_name=A").body)["microphone"],
              false);
}

} // namespace
} // namespace veyla::test
