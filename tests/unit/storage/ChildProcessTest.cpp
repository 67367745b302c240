#include "storage/ChildProcess.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace veyla;

TEST(ChildProcess, ArgumentsReachTheProgramUntouched)
{
    // Shell syntax in an argument is just text: no shell ever sees it.
    const std::vector<std::string> args{"%s|%s|%s\n", "$(touch /tmp/veyla-pwned)", "a b;c", "'\"*"};
    const auto result = ChildProcess::run("printf", args);
    ASSERT_TRUE(result.succeeded()) << result.launchError;
    EXPECT_EQ(result.output, "$(touch /tmp/veyla-pwned)|a b;c|'\"*\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/veyla-pwned"));
}

TEST(ChildProcess, OutputErrorsExitStatusAndInput)
{
    // ls of one present and one missing path writes to both streams and exits 2.
    test::TempDir dir;
    test::writeFile(dir / "here", "");
    const std::vector<std::string> args{(dir / "here").string(), (dir / "absent").string()};

    ProcessOptions separate;
    separate.errors = ProcessOptions::Errors::separate;
    const auto apart = ChildProcess::run("/bin/ls", args, separate);
    EXPECT_EQ(apart.exitStatus, 2);
    EXPECT_FALSE(apart.succeeded());
    EXPECT_EQ(apart.output, (dir / "here").string() + "\n");
    EXPECT_NE(apart.errorOutput.find("absent"), std::string::npos);

    const auto merged = ChildProcess::run("/bin/ls", args);
    EXPECT_NE(merged.output.find("absent"), std::string::npos);
    EXPECT_NE(merged.output.find((dir / "here").string()), std::string::npos);
    EXPECT_EQ(merged.errorOutput, "");

    ProcessOptions input;
    input.input = std::string(200000, 'x') + "\nlast\n"; // more than a pipe holds
    const auto fed = ChildProcess::run("/usr/bin/tail", {"-n", "1"}, input);
    EXPECT_EQ(fed.output, "last\n");

    ProcessOptions inFolder;
    inFolder.workingDirectory = dir.path();
    EXPECT_EQ(ChildProcess::run("/bin/pwd", {}, inFolder).output, dir.path().string() + "\n");

    // A child that stops reading early must not take us down with SIGPIPE.
    ProcessOptions ignored;
    ignored.input = std::string(1 << 20, 'y');
    EXPECT_TRUE(ChildProcess::run("/bin/true", {}, ignored).succeeded());
}

TEST(ChildProcess, LaunchFailureIsReported)
{
    const auto result = ChildProcess::run("/nonexistent/program", {});
    EXPECT_FALSE(result.launched);
    EXPECT_FALSE(result.succeeded());
    EXPECT_NE(result.launchError.find("No such file"), std::string::npos) << result.launchError;

    test::ManualLoop loop;
    std::optional<ProcessResult> reported;
    auto handle = ChildProcess::start(loop, "no-such-program-veyla", {}, {}, [&](const ProcessResult& r) { reported = r; });
    loop.runPending();
    ASSERT_TRUE(reported);
    EXPECT_FALSE(reported->launched);
    EXPECT_FALSE(handle->isRunning());
}

TEST(ChildProcess, AsynchronousCompletionArrivesOnTheLoop)
{
    test::ManualLoop loop;
    std::optional<ProcessResult> reported;
    auto process = ChildProcess::start(loop, "/bin/echo", {"done"}, {}, [&](const ProcessResult& r) { reported = r; });
    ASSERT_TRUE(loop.waitUntil([&] { return reported.has_value(); }));
    EXPECT_TRUE(reported->succeeded());
    EXPECT_EQ(reported->output, "done\n");
    EXPECT_FALSE(process->isRunning());
}

TEST(ChildProcess, TerminateEndsTheProgramAndItsHelpers)
{
    test::ManualLoop loop;
    std::optional<ProcessResult> reported;
    // sleep runs as the child of a waiting program: terminating must reach the whole group.
    auto process = ChildProcess::start(loop, "/usr/bin/timeout", {"600", "/bin/sleep", "600"}, {},
                                       [&](const ProcessResult& r) { reported = r; });
    EXPECT_TRUE(process->isRunning());
    process->terminate();
    // The completion comes only once every holder of the output pipe, the inner sleep
    // included, has gone: had the signal missed it, this would wait for ten minutes.
    ASSERT_TRUE(loop.waitUntil([&] { return reported.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(reported->succeeded());
    EXPECT_FALSE(process->isRunning());
    process->terminate(); // harmless once ended
}

TEST(ChildProcess, DroppingTheHandleKillsTheProgramAndSilencesTheCompletion)
{
    test::ManualLoop loop;
    bool called = false;
    int pid = 0;
    {
        auto process = ChildProcess::start(loop, "/bin/sleep", {"600"}, {}, [&](const ProcessResult&) { called = true; });
        pid = process->pid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    loop.runPending();
    EXPECT_FALSE(called);

    auto cancelled = ChildProcess::start(loop, "/bin/echo", {"x"}, {}, [&](const ProcessResult&) { called = true; });
    cancelled->cancel();
    cancelled.reset();
    loop.runPending();
    EXPECT_FALSE(called);
}
