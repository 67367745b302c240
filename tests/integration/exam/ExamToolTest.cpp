/*
 * Runs the veyla-tool executable as a child process and checks its exam command from start to
 * finish. Against a live development server, the tool joins the trial event, encrypts and uploads
 * a file, and prints a JSON summary on stdout. With missing or malformed arguments and files, it
 * exits with status 2. The tool() helper puts the extra environment entry and the tool's path in
 * front of the arguments, so /usr/bin/env sets the variable and then runs the tool.
 */
#include "DevServer.h"
#include "storage/ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <cstring>
#include <filesystem>

using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// Outcome of one tool run. status stays -1 unless the child launched and ended without a signal,
// so a crash or a failed launch never equals an expected exit code.
struct Run {
    int status = -1;
    std::string out;
};

// veyla-tool with an argument vector and one extra environment entry (set through env(1));
// stdout kept, stderr dropped.
Run tool(std::vector<std::string> args, const std::string& extraEnv)
{
    // Both go at the front in this order because env takes NAME=VALUE words first and runs the
    // first other word as the program, e.g. env X=1 .../veyla-tool exam --server ...
    args.insert(args.begin(), {extraEnv, std::string(VEYLA_BINARY_DIR) + "/tools/veyla-tool/veyla-tool"});
    veyla::ProcessOptions options;
    options.errors = veyla::ProcessOptions::Errors::discard;
    const auto result = veyla::ChildProcess::run("/usr/bin/env", args, options);
    Run run;
    run.out = result.output;
    if (result.launched && result.signal == 0)
        run.status = result.exitStatus;
    return run;
}

TEST(ExamTool, RehearsesAWholeExamAgainstTheServer)
{
    DevServer server;
    TempDir tmp;
    // The trial event of the server's default events: joined as the login screen does.
    const auto joined = server.admin("GET", "events");
    // The admin reply is read either as a bare array or as an object holding an events array. The
    // last event marked trial wins, and an empty code stops the test.
    std::string code;
    for (const auto& e : joined.is_array() ? joined : joined.value("events", nlohmann::json::array()))
        if (e.value("trial", false))
            code = e.value("code", "");
    ASSERT_FALSE(code.empty());

    const std::string answerFile = (tmp / "answer.json").string();
    writeFile(tmp / "essay.txt", "essay");
    // The event file holds the fields of a login reply, with the trial code found above, and is
    // passed to the tool with --event.
    nlohmann::json answer = {{"status", "success"},     {"exam", true},          {"event_type", true}, {"end", 0},
                             {"code", code},            {"eve_name", "Trial"},   {"student_name", "Ann Lee"},
                             {"student_code", 1001},    {"with_url", false}};
    writeFile(answerFile, answer.dump());
    // Through env, VEYLA_TMP_EXAM_DIR points the tool's exam folder into the temporary directory.
    const auto run = tool({"exam", "--server", server.baseUrl(), "--event", answerFile, "--minutes", "0", "--files",
                           (tmp / "essay.txt").string()},
                          "VEYLA_TMP_EXAM_DIR=" + (tmp / "exam").string());
    ASSERT_EQ(run.status, 0) << run.out;
    const auto summary = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.out;
    EXPECT_TRUE(summary["started"].get<bool>());
    EXPECT_TRUE(summary["allSent"].get<bool>());
    // The encrypted copy is written beside the original, with .aes appended to its name.
    EXPECT_EQ(summary["encryptedFiles"], nlohmann::json::array({(tmp / "essay.txt.aes").string()}));
    EXPECT_TRUE(fs::exists(tmp / "essay.txt.aes"));
    EXPECT_EQ(server.uploads().size(), 3u); // report, essay and the episode's video
}

TEST(ExamTool, BadInputIsRefusedWithUsage)
{
    TempDir tmp;
    writeFile(tmp / "bad.json", "{not json");
    writeFile(tmp / "good.json", "{}");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"exam"},
             {"exam", "--server", "http://127.0.0.1:9/", "--event", (tmp / "missing.json").string()},
             {"exam", "--server", "http://127.0.0.1:9/", "--event", (tmp / "bad.json").string()},
             {"exam", "--server", "http://127.0.0.1:9/", "--event", (tmp / "good.json").string(), "--minutes", "x"},
             {"exam", "--server", "http://127.0.0.1:9/", "--event", (tmp / "good.json").string(), "--files", (tmp / "none").string()}}) {
        // Every case must exit with 2: no options, a missing event file, unparsable JSON, a
        // non-numeric --minutes, and a missing --files path. The streamed args.size() tells
        // failing cases apart, and X=1 only fills the environment slot that tool() requires.
        EXPECT_EQ(tool(args, "X=1").status, 2) << args.size();
    }
}

} // namespace
