/*
 * Runs a whole exam rehearsal against a local dev server in virtual time. A real HTTP join fetches
 * the event, then ExamRehearsal starts the exam (retrying while the server refuses connections),
 * counts down, records an episode, ends and uploads. The checks cover the printed status lines,
 * the server's recorded requests, the uploaded report, files and video, and the encrypted copies
 * left of the student's work. The second test alters the join answer so the start is refused and
 * expects the start error.
 */
#include "DevServer.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "ExamRehearsal.h"
#include "model/Response.h"
#include "network/Network.h"
#include "storage/ChildProcess.h"
#include "storage/Cryptography.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// The one trial event's code. It is also the passphrase used to decrypt the student's files at the
// end.
const char* const code = "PHY-2026-A";

DevServerOptions serverOptions()
{
    DevServerOptions o;
    // The exam grants 3 minutes and carries a URL. Its name holds "%" and "%d" to show the name
    // never reaches ffmpeg as an input pattern.
    o.events = Json{{"events", Json::array({Json{{"code", code},
                                                  {"trial", true},
                                                  {"duration", 3},
                                                  // "%" must not reach ffmpeg as an image pattern.
                                                  {"eve_name", "Physics: Final 100% %d"},
                                                  {"with_url", true},
                                                  {"url", "https://quiz.example/attempt/7"}}})}};
    return o;
}

struct WholeExam : ::testing::Test {
    DevServer server{serverOptions()};
    ManualLoop loop;
    TempDir tmp;

    // The login screen's join, through the real HTTP client.
    Json join()
    {
        // Builds a short-lived Network on the test's loop just for the login. It returns the
        // answer's JSON, or an empty Json when no answer or value came, so callers check
        // is_object().
        Response session;
        Network::Options options;
        options.serverAddress = server.baseUrl();
        options.reachable = [] { return true; };
        Network network(loop, session, options);
        std::optional<Network::Answer> answer;
        network.send(Router::Login{code, "Ann Lee"}, [&](const Network::Answer& a) { answer = a; });
        EXPECT_TRUE(loop.waitUntil([&] { return answer.has_value(); }));
        return answer && answer->value ? *answer->value : Json();
    }
};

TEST_F(WholeExam, StartCountdownEpisodeEndAndEverythingSent)
{
    const Json event = join();
    ASSERT_TRUE(event.is_object());
    fs::create_directories(tmp / "work");
    writeFile(tmp / "work" / "essay.txt", "my essay");
    writeFile(tmp / "work" / "table.csv", "a,b\n1,2\n");

    ExamRehearsal::Options options;
    options.server = server.baseUrl();
    options.event = event;
    options.minutes = 2;
    options.files = {tmp / "work" / "essay.txt", tmp / "work" / "table.csv"};
    // All places the exam may write or search are under tmp, so nothing touches the real home
    // folder.
    options.roots = {tmp / "Veyla Exam", tmp / "home", tmp / "docs"};
    options.reachable = [] { return true; };
    std::vector<std::string> lines;
    options.print = [&](const std::string& line) { lines.push_back(line); };
    ExamRehearsal rehearsal(loop, options);

    server.refuseConnections(1.5); // the first start attempts find no server
    std::optional<ExamRehearsal::Summary> summary;
    rehearsal.run([&](const ExamRehearsal::Summary& s) { summary = s; });
    // Drives the loop in 1 s steps for up to 120 s of virtual time, enough for 2 minutes of
    // countdown plus the start retries.
    ASSERT_TRUE(loop.driveUntil([&] { return summary.has_value(); }, platform::seconds(1), std::chrono::seconds(120)));

    EXPECT_EQ(summary->error, std::nullopt);
    // The refused connections make the start fail at least once and print the retry status.
    EXPECT_GE(std::count(lines.begin(), lines.end(), "status: Unable to start Exam!\nRetry in 5 seconds"), 1);
    EXPECT_GE(server.requests("mod_api/inv_stu_start_exam/").size(), 1u);
    EXPECT_TRUE(server.waitForRequests("external_notifications/start_student_event/", 1));

    // Three minutes granted, two counted down: the two-minute warning has sounded.
    EXPECT_EQ(summary->remainingAtEnd, 60);
    // The only sound played is "submit".
    EXPECT_EQ(summary->sounds, std::vector<std::string>{"submit"});
    EXPECT_THAT(lines, ::testing::Contains("status: Remaining time: 1 minute"));

    // The episode's row, the report and the video reached the server.
    EXPECT_THAT(summary->reportCsv, HasSubstr("\nVisual,Cheating attempt 1,"));
    EXPECT_THAT(summary->reportCsv, HasSubstr(",1:0,Multiple faces detected"));
    std::vector<std::string> names;
    for (const auto& u : server.uploads())
        if (u.endpoint.find("upload_single_cheat") != std::string::npos)
            names.push_back(u.fileName);
    // The name uses the event's student_code, or 0 if it has none. For example, student_code 1001
    // gives "Face_cheat_1001_1.mp4".
    const std::string video = "Face_cheat_" + std::to_string(event.value("student_code", 0)) + "_1.mp4";
    // Exactly these four names reach the single-upload endpoint, in any order.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("report.csv", "essay.txt", "table.csv", video));
    for (const auto& u : server.uploads()) {
        if (u.fileName == "report.csv") {
            EXPECT_EQ(readFile(u.storedPath), summary->reportCsv);
        }
        if (u.fileName == video) {
            EXPECT_GT(u.size, 1000u);
            // Five seconds of title picture, then each of the ten evidence pictures: none is
            // lost under the numbers kept for the title copies.
            ProcessOptions quiet;
            quiet.errors = ProcessOptions::Errors::discard;
            // ffprobe decodes the whole first video stream (-count_frames) and prints only the
            // number of frames read.
            const auto frames = ChildProcess::run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                                              "stream=nb_read_frames", "-of", "csv=p=0", u.storedPath.string()},
                                                  quiet);
            EXPECT_EQ(frames.output, "15\n");
        }
    }

    // Only encrypted copies stay; they hold the files the server received.
    EXPECT_FALSE(fs::exists(tmp / "work" / "essay.txt"));
    // The plain work files are removed once they are sent; only their .aes copies remain.
    EXPECT_FALSE(fs::exists(tmp / "work" / "table.csv"));
    ASSERT_EQ(summary->encryptedFiles.size(), 2u);
    // Decrypting with the event code must give back the exact bytes the student wrote.
    EXPECT_EQ(readFile(Cryptography::decryptFile(tmp / "work" / "essay.txt.aes", code)), "my essay");
    EXPECT_TRUE(summary->allSent);
    EXPECT_THAT(lines, ::testing::Contains("End Exams Bools true true true false"));
}

TEST_F(WholeExam, RefusedStudentGetsTheStartError)
{
    Json event = join();
    ASSERT_TRUE(event.is_object());
    // With an empty student name the server refuses the start.
    event["student_name"] = "";
    ExamRehearsal::Options options;
    options.server = server.baseUrl();
    options.event = event;
    options.roots = {tmp / "Veyla Exam", tmp / "home", tmp / "docs"};
    options.reachable = [] { return true; };
    options.print = [](const std::string&) {};
    ExamRehearsal rehearsal(loop, options);
    std::optional<ExamRehearsal::Summary> summary;
    rehearsal.run([&](const ExamRehearsal::Summary& s) { summary = s; });
    // Runs up to 60 s of virtual time for the refusal to arrive as the summary's error.
    ASSERT_TRUE(loop.driveUntil([&] { return summary.has_value(); }, platform::seconds(1), std::chrono::seconds(60)));
    EXPECT_EQ(summary->error, "Cannot start exam. Wrong student!");
}

} // namespace
