#include "broker/MQTT.h"
#include "face/FaceModels.h"
#include "media/FFMPEG.h"
#include "network/Network.h"
#include "platform/BuildConfig.h"
#include "storage/GlobalConstants.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace veyla;
using test::ScopedEnv;
namespace fs = std::filesystem;

// Every place of the client that finds its server, broker, resources, temporary exam folder
// or ffmpeg, asked in a release build while the environment points all of them elsewhere.
TEST(ReleaseBuild, IgnoresTheDevelopmentOverrides)
{
    ASSERT_FALSE(platform::BuildConfig::devOverrides());
    test::TempDir dir;
    for (const char* folder : {"res", "bin"}) {
        const fs::path program = dir / folder / "ffmpeg";
        fs::create_directories(program.parent_path());
        test::writeFile(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    ScopedEnv server("VEYLA_SERVER", "http://127.0.0.1:9/");
    ScopedEnv broker("VEYLA_BROKER", "127.0.0.1");
    ScopedEnv resources("VEYLA_RESOURCES", (dir / "res").string());
    ScopedEnv tmp("VEYLA_TMP_EXAM_DIR", (dir / "exam").string());
    ScopedEnv path("PATH", (dir / "bin").string());

    EXPECT_EQ(Network::defaultServerAddress(), "https://proctor.example/");
    const MQTT::Configuration configuration;
    EXPECT_EQ(configuration.host, "broker.proctor.example");
    EXPECT_EQ(configuration.certificateFolder, "/opt/veyla/resources");
    EXPECT_EQ(FaceModels::directory(), fs::path("/opt/veyla/resources/models"));
    EXPECT_EQ(GlobalConstants::resourcesFolder(), fs::path("/opt/veyla/resources"));
    EXPECT_EQ(GlobalConstants::backgroundPicture(), fs::path("/opt/veyla/resources/black.png"));
    // The user's own private folder, never the one the environment names.
    const auto temporaryExam = GlobalConstants::systemRoots().temporaryExam;
    EXPECT_NE(temporaryExam, dir / "exam");
    EXPECT_EQ(temporaryExam.filename().string().rfind("Veyla Exam", 0), 0u) << temporaryExam;
    EXPECT_EQ(FFMPEG::findExecutable(), fs::path("/bin/sh"));
}
