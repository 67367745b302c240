/*
 * Checks that a development build of BuildConfig takes its server, broker, resources and
 * temporary-folder overrides from the environment. Unset and empty variables fall back to local
 * defaults. ffmpeg is looked up first in the resources folder, then in the PATH entries that hold
 * an executable. Also checks how UserFolders resolves the home and config folders. ScopedEnv
 * restores each variable when its scope ends, so the cases do not leak into one another.
 */
#include "platform/BuildConfig.h"
#include "platform/UserFolders.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>
#include <unistd.h>

using namespace veyla;
using platform::BuildConfig;
using test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

void makeProgram(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    test::writeFile(file, "#!/bin/sh\n");
    // owner_all grants read, write and execute, so the file counts as a runnable program.
    fs::permissions(file, fs::perms::owner_all);
}

} // namespace

// The development build (the one the tests run in) takes every override from the environment.
TEST(BuildConfig, DevelopmentBuildHonoursTheEnvironment)
{
    if (!BuildConfig::devOverrides())
        GTEST_SKIP() << "a release build (tests/release/config checks it)";
    {
        ScopedEnv server("VEYLA_SERVER", "http://127.0.0.1:9/");
        ScopedEnv broker("VEYLA_BROKER", "::1");
        ScopedEnv resources("VEYLA_RESOURCES", "/srv/res");
        ScopedEnv tmp("VEYLA_TMP_EXAM_DIR", "/srv/exam");
        EXPECT_EQ(BuildConfig::serverAddress(), "http://127.0.0.1:9/");
        EXPECT_EQ(BuildConfig::brokerHost(), "::1");
        EXPECT_EQ(BuildConfig::resourcesFolder(), fs::path("/srv/res"));
        EXPECT_EQ(BuildConfig::temporaryExamOverride(), fs::path("/srv/exam"));
    }
    // Unset and empty values both mean the build's own; its defaults stay on this machine.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv server("VEYLA_SERVER", value);
        ScopedEnv broker("VEYLA_BROKER", value);
        ScopedEnv tmp("VEYLA_TMP_EXAM_DIR", value);
        EXPECT_EQ(BuildConfig::serverAddress().rfind("http://127.0.0.1:", 0), 0u) << BuildConfig::serverAddress();
        EXPECT_EQ(BuildConfig::brokerHost(), "127.0.0.1");
        EXPECT_FALSE(BuildConfig::temporaryExamOverride());
    }
}

TEST(BuildConfig, DevelopmentFfmpegComesFromTheResourcesThenThePath)
{
    if (!BuildConfig::devOverrides())
        GTEST_SKIP() << "a release build";
    test::TempDir dir;
    makeProgram(dir / "bin" / "ffmpeg");
    test::writeFile(dir / "plain" / "ffmpeg", "not executable");
    // The first PATH entry holds a non-executable ffmpeg and "::" leaves an empty entry, so the
    // lookup must skip both to reach bin.
    ScopedEnv path("PATH", (dir / "plain").string() + "::" + (dir / "bin").string());
    ScopedEnv resources("VEYLA_RESOURCES", (dir / "res").string());
    EXPECT_EQ(BuildConfig::ffmpegProgram(), dir / "bin" / "ffmpeg");
    makeProgram(dir / "res" / "ffmpeg");
    // Once resources holds an executable ffmpeg, it wins over anything on PATH.
    EXPECT_EQ(BuildConfig::ffmpegProgram(), dir / "res" / "ffmpeg");
}

TEST(UserFolders, HomeAndConfigFolders)
{
    // The password database's home folder is what an empty HOME is expected to fall back to.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir);
    {
        ScopedEnv home("HOME", "/home/ada");
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(platform::homeFolder(), fs::path("/home/ada"));
        EXPECT_EQ(platform::configFolder(), fs::path("/home/ada/.config"));
    }
    {
        ScopedEnv home("HOME", "");
        // A relative XDG_CONFIG_HOME is ignored in favour of home/.config, while the absolute one
        // below is used as it is.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(platform::homeFolder(), fs::path(entry->pw_dir));
        EXPECT_EQ(platform::configFolder(), fs::path(entry->pw_dir) / ".config");
    }
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(platform::configFolder(), fs::path("/srv/config"));
}
