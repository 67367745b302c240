// A second start of the real program while one runs: without a link it asks first; with a
// link the link reaches the running client.
#include "DesktopTest.h"
#include "DevServer.h"
#include "ManualLoop.h"
#include "TempDir.h"
#include "storage/ChildProcess.h"

#include <cstdlib>

using namespace veyla;

namespace {

class SecondStart : public test::DesktopTest {
protected:
    // Each test gets a fresh dev server. HOME, config and exam folders all point into the temp
    // dir, so the child program uses only per-test folders.
    void SetUp() override
    {
        server = std::make_unique<test::DevServer>();
        ::setenv("VEYLA_SERVER", server->baseUrl().c_str(), 1);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("VEYLA_TMP_EXAM_DIR", (dir / "exam").c_str(), 1);
        ::setenv("VEYLA_SPEECH", "0", 1);
    }
    void TearDown() override
    {
        // Both clients end before the server they talk to is stopped.
        second.reset();
        first.reset();
        server.reset();
        DesktopTest::TearDown();
    }

    // The client program, saving a picture of each screen it shows into `shots`.
    std::unique_ptr<ChildProcess> start(const std::string& shots, const std::vector<std::string>& args = {})
    {
        ::setenv("VEYLA_SCREENSHOTS", (dir / shots).c_str(), 1);
        const char* env = std::getenv("VEYLA_BINARY_DIR");
        // A non-empty VEYLA_BINARY_DIR in the environment takes precedence over the build-time
        // default.
        const std::filesystem::path binary = std::filesystem::path(env && *env ? env : VEYLA_BINARY_DIR) / "bin" / "veyla";
        ProcessOptions options;
        options.discardOutput = true;
        options.errors = ProcessOptions::Errors::discard;
        return ChildProcess::start(loop, binary, args, options, nullptr);
    }
    // A screen counts as shown once a file in its shots folder has the screen's name in its file
    // name. A folder that does not exist yet sets ec, and the check returns false.
    bool shown(const std::string& shots, const std::string& screen, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                std::error_code ec;
                for (const auto& f : std::filesystem::directory_iterator(dir / shots, ec))
                    if (f.path().filename().string().find(screen) != std::string::npos)
                        return true;
                return false;
            },
            timeoutMs);
    }
    std::string windowsOf(int pid)
    {
        // Output is one window id per line for the process's visible windows.
        return test::commandOutput("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)});
    }

    test::TempDir dir;
    test::ManualLoop loop;
    std::unique_ptr<test::DevServer> server;
    std::unique_ptr<ChildProcess> first, second;
};

TEST_F(SecondStart, WithoutALinkAsksAndNoKeepsTheRunningClient)
{
    first = start("first");
    ASSERT_TRUE(shown("first", "LoginVC"));
    second = start("second");
    std::string alert;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(alert = windowsOf(second->pid())).empty(); }, 15000));
    // The first listed window is taken as the question.
    const std::string window = alert.substr(0, alert.find('\n'));
    QTest::qWait(400);
    EXPECT_NE(test::commandOutput("xprop", {"-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos)
        << "the question is not hidden behind the running client's floating window";
    screenshot("question");
    // A short 500 ms look for a splash picture shows the question came before any client window.
    EXPECT_FALSE(shown("second", "splash", 500)) << "the question comes before any window";
    // "No", the default button: the running client stays, this one ends.
    // Under load the key can arrive before the question has the focus: press again until it ends.
    const bool ended = QTest::qWaitFor(
        [&] {
            // Each try activates the question and presses Return, then allows 1 s for the process
            // to end. The outer wait repeats this for up to 15 s.
            test::commandOutput("xdotool", {"windowactivate", "--sync", window, "key", "--clearmodifiers", "Return"});
            return QTest::qWaitFor([&] { return !second->isRunning(); }, 1000);
        },
        15000);
    if (!ended)
        screenshot("still-asking");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(first->isRunning());
}

TEST_F(SecondStart, WithALinkReachesTheRunningClient)
{
#if __has_include("platform/SingleInstance.h")
    first = start("first");
    ASSERT_TRUE(shown("first", "LoginVC"));
    second = start("second", {"veyla:!sprnt!-Q@Q5C07E2B1D49A0F3E8B6D21F/Ann"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second->isRunning(); }, 10000)) << "the second start hands over and ends";
    // A picture whose name contains "login" in the first client's folder shows the invitation
    // reached the running client.
    EXPECT_TRUE(shown("first", "login")) << "the running client opened the invitation";
    screenshot("handed-over");
#else
    GTEST_SKIP() << "single instance over a local socket is not built in";
#endif
}

} // namespace
