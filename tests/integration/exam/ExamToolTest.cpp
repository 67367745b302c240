#include "DevServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

extern char** environ;

using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

struct Run {
    int status = -1;
    std::string out;
};

// veyla-tool with an argument vector and one extra environment entry; stdout kept, stderr dropped.
Run tool(std::vector<std::string> args, const std::string& extraEnv)
{
    args.insert(args.begin(), std::string(VEYLA_BINARY_DIR) + "/tools/veyla-tool/veyla-tool");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText{extraEnv};
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Run run;
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
        run.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

TEST(ExamTool, RehearsesAWholeExamAgainstTheServer)
{
    DevServer server;
    TempDir tmp;
    // The trial event of the server's default events: joined as the login screen does.
    const auto joined = server.admin("GET", "events");
    std::string code;
    for (const auto& e : joined.is_array() ? joined : joined.value("events", nlohmann::json::array()))
        if (e.value("trial", false))
            code = e.value("code", "");
    ASSERT_FALSE(code.empty());

    const std::string answerFile = (tmp / "answer.json").string();
    writeFile(tmp / "essay.txt", "essay");
    nlohmann::json answer = {{"status", "success"},     {"exam", true},          {"event_type", true}, {"end", 0},
                             {"code", code},            {"eve_name", "Trial"},   {"student_name", "Ann Lee"},
                             {"student_code", 1001},    {"with_url", false}};
    writeFile(answerFile, answer.dump());
    const auto run = tool({"exam", "--server", server.baseUrl(), "--event", answerFile, "--minutes", "0", "--files",
                           (tmp / "essay.txt").string()},
                          "VEYLA_TMP_EXAM_DIR=" + (tmp / "exam").string());
    ASSERT_EQ(run.status, 0) << run.out;
    const auto summary = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.out;
    EXPECT_TRUE(summary["started"].get<bool>());
    EXPECT_TRUE(summary["allSent"].get<bool>());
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
        EXPECT_EQ(tool(args, "X=1").status, 2) << args.size();
    }
}

} // namespace
