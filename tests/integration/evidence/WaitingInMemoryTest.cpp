// Uploads outside the journal that may wait out an outage (the microphone's clips, the
// instructor's mosaic) wait in memory: nothing of them stays in the clear on disk.
#include "../network/NetworkFixture.h"

#include "exam/NetworkExamServer.h"
#include "monitor/NetworkEvidenceServer.h"

#include <map>

namespace veyla {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

class WaitingInMemoryTest : public test::NetworkFixture {
protected:
    test::TempDir dir;
};

TEST_F(WaitingInMemoryTest, AClipAndAMosaicWaitOutAnOutageWithNoFileLeftAndArriveUnchanged)
{
    join();
    const std::string clip = "RIFF....WAVEfmt CLIP-MARKER-3K" + std::string(20000, 'a');
    const std::string mosaic = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF MOSAIC-MARKER-8P" + std::string(9000, 'm');
    writeFile(dir / "Audio_cheat_1.wav", clip);
    writeFile(dir / "img1.jpg", mosaic);

    // The outage: every connection to these two is cut, and the client sees no network.
    server.dropConnection("external_notifications/audio_cheat/");
    server.dropConnection("external_notifications/upload_for_monitor/");
    reachable = false;
    NetworkEvidenceServer evidence(*network);
    NetworkExamServer exam(*network);
    std::optional<Json> clipAnswer;
    bool mosaicAnswered = false;
    evidence.sendAudio(dir / "Audio_cheat_1.wav", [&](const std::optional<Json>& a) { clipAnswer = a.value_or(Json()); });
    exam.uploadMonitor(dir / "img1.jpg", [&](bool) { mosaicAnswered = true; });
    loop.advanceSeconds(30);
    EXPECT_FALSE(clipAnswer);
    EXPECT_FALSE(mosaicAnswered);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "while the server is away, neither waits on disk";

    server.clearFaults();
    reachable = true;
    ASSERT_TRUE(loop.driveUntil([&] { return clipAnswer && mosaicAnswered; }, platform::seconds(1)));
    std::map<std::string, std::string> stored;
    for (const auto& u : server.uploads())
        stored[u.fileName] = readFile(u.storedPath);
    EXPECT_EQ(stored["Audio_cheat_1.wav"], clip);
    EXPECT_EQ(stored["img1.jpg"], mosaic);
}

} // namespace
} // namespace veyla
