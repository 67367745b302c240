/*
 * Integration tests for the Linux capture sources, run against real helpers: an FFmpeg-fed camera
 * reading a generated video or a still photo, XCB screen grabs and EWMH window reading on a
 * throwaway X display, and a PulseAudio microphone on a private daemon. Frames and audio buffers
 * arrive on other threads, so the tests poll with eventually and read shared results under a
 * mutex. The last test checks that a Wayland session makes the screen and window sources refuse
 * with a reason naming Wayland.
 */
#include "HelperProcess.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "linux/DisplaySession.h"
#include "linux/EwmhWindowSource.h"
#include "linux/FFmpegCamera.h"
#include "linux/PulseMicrophone.h"
#include "linux/XcbScreenSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace veyla;
using namespace veyla::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using desktop::FFmpegCamera;

namespace {

// With VEYLA_TESTDATA unset this yields the relative path faces/<name>, which the first test's
// existence check then reports.
fs::path photo(const std::string& name)
{
    const char* data = std::getenv("VEYLA_TESTDATA");
    return fs::path(data ? data : "") / "faces" / name;
}

// Polls every 20 ms and returns true as soon as done() holds, or false once the timeout has
// passed; done() is called at least once even with a zero timeout.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 15s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Collects frames handed over by the camera's thread: count and last are written under mutex, and
// the test takes the same lock before reading last.
struct FrameCounter {
    std::mutex mutex;
    int count = 0;
    std::shared_ptr<const platform::CameraFrame> last;
    // The handler captures this, so the counter must stay alive while the camera can still call
    // it.
    platform::CameraSource::FrameHandler handler()
    {
        return [this](std::shared_ptr<const platform::CameraFrame> f) {
            std::lock_guard lock(mutex);
            ++count;
            last = std::move(f);
        };
    }
    int frames()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

} // namespace

TEST(FileCamera, DeliversFramesOfTheAskedSizeUntilStoppedAndRefusesBadInput)
{
    ASSERT_TRUE(fs::exists(photo("london_001_neutral.jpg"))) << "set VEYLA_TESTDATA to the folder holding faces/";
    TempDir tmp;
    const fs::path video = tmp / "face.mp4";
    // Builds a two-second, 15 fps clip from one photo; "scale=320:-2" keeps the aspect ratio and
    // rounds the height to an even number, as yuv420p needs.
    ASSERT_EQ(HelperProcess::run({"ffmpeg", "-v", "error", "-loop", "1", "-i", photo("london_001_neutral.jpg").string(), "-t", "2", "-r",
                                  "15", "-vf", "scale=320:-2", "-pix_fmt", "yuv420p", video.string()}),
              0);
    ManualLoop loop;
    // The same checks run on the generated video and on the still JPEG itself.
    for (const fs::path& input : {video, photo("london_001_neutral.jpg")}) {
        // The camera is asked for 320x240 at 15 fps, and every delivered frame must have that size
        // whatever the source's own height.
        FFmpegCamera camera(loop, desktop::FFmpegCamera::forInput({FFmpegCamera::Input::Kind::file, input}, 320, 240, 15));
        std::string error;
        ASSERT_EQ(camera.open(error), platform::CameraSource::OpenResult::opened) << error;
        FrameCounter counter;
        camera.setFrameHandler(counter.handler());
        camera.startRunning();
        EXPECT_TRUE(camera.isRunning());
        // A two-second video at 15 frames a second loops: more than 30 frames means it went round.
        ASSERT_TRUE(eventually([&] { return counter.frames() >= (input == video ? 35 : 5); }, 30s)) << counter.frames();
        {
            std::lock_guard lock(counter.mutex);
            EXPECT_EQ(counter.last->width, 320);
            EXPECT_EQ(counter.last->height, 240);
            // Four bytes per pixel: 320 * 240 * 4 = 307200 bytes.
            EXPECT_EQ(counter.last->bgra.size(), 320u * 240u * 4u);
        }
        camera.stopRunning();
        EXPECT_FALSE(camera.isRunning());
        // Once stopRunning returns, no frame may arrive: the count taken now must not change over
        // the next 200 ms.
        const int after = counter.frames();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(counter.frames(), after);
    }

    std::string error;
    // A missing file and an absent device node both report noDevice, while a file that exists but
    // is not media reports failed with a readable message.
    FFmpegCamera missing(loop, desktop::FFmpegCamera::forInput({FFmpegCamera::Input::Kind::file, tmp / "none.mp4"}));
    EXPECT_EQ(missing.open(error), platform::CameraSource::OpenResult::noDevice);
    FFmpegCamera noDevice(loop, desktop::FFmpegCamera::forInput({FFmpegCamera::Input::Kind::device, "/dev/video97"}));
    EXPECT_EQ(noDevice.open(error), platform::CameraSource::OpenResult::noDevice);
    writeFile(tmp / "broken.mp4", "not a video at all");
    FFmpegCamera broken(loop, desktop::FFmpegCamera::forInput({FFmpegCamera::Input::Kind::file, tmp / "broken.mp4"}));
    EXPECT_EQ(broken.open(error), platform::CameraSource::OpenResult::failed);
    EXPECT_NE(error.find("Cannot read the camera file"), std::string::npos) << error;
}

TEST(XcbScreen, GrabsTheWholeDisplayAndReportsOneThatWentAway)
{
    XDisplay display(1280, 800);
    ASSERT_TRUE(display.ready());
    desktop::XcbScreenSource screen(display.name());
    std::string error;
    auto picture = screen.capture(error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 800);
    EXPECT_EQ(picture->bgra.size(), 1280u * 800u * 4u);
    // The first grab uses shared memory, and the second grab must succeed on the same segment.
    EXPECT_TRUE(screen.usedSharedMemory());
    ASSERT_TRUE(screen.capture(error)); // the segment is reused

    // After the X server is killed, capture returns nothing and puts a reason in error.
    display.kill();
    error.clear();
    EXPECT_FALSE(screen.capture(error));
    EXPECT_FALSE(error.empty());
}

TEST(EwmhWindows, ReadsTheActiveWindowItsProgramAndTheList)
{
    XDisplay display(1024, 768, true);
    ASSERT_TRUE(display.ready());
    desktop::EwmhWindowSource windows(display.name());
    // The window shows up only after xterm starts and maps it, so the front window is polled until
    // its title matches.
    auto xterm = display.start({"xterm", "-T", "Exam notes", "-e", "sleep", "60"});
    std::optional<platform::WindowInfo> front;
    ASSERT_TRUE(eventually([&] {
        std::string error;
        front = windows.frontWindow(error);
        return front && front->title == "Exam notes";
    })) << (front ? front->title : "no front window");
    EXPECT_EQ(front->className, "XTerm");
    EXPECT_EQ(front->instance, "xterm");
    EXPECT_GT(front->pid, 0);
    EXPECT_EQ(front->processName, "xterm");
    EXPECT_EQ(front->executable, "xterm");
    std::string error;
    auto list = windows.windows(error);
    // The xterm is the only client, so the list holds exactly one window, the same one as the
    // front window.
    ASSERT_EQ(list.size(), 1u) << error;
    EXPECT_EQ(list[0].id, front->id);

    bool seen = false;
    // runningPrograms must include the xterm's process id read from the front window.
    for (const auto& p : windows.runningPrograms())
        seen = seen || p.pid == front->pid;
    EXPECT_TRUE(seen);
}

TEST(EwmhWindows, FailsWithAReasonWithoutAWindowManager)
{
    // Same display setup as the test above but with the flag false, so no EWMH window manager is
    // present.
    XDisplay display(800, 600, false);
    ASSERT_TRUE(display.ready());
    desktop::EwmhWindowSource windows(display.name());
    std::string error;
    EXPECT_FALSE(windows.frontWindow(error));
    EXPECT_EQ(error, "No EWMH window manager is running, so the window in front cannot be read");
    error.clear();
    EXPECT_TRUE(windows.windows(error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(PulseMicrophoneSource, HearsAToneInSmallBuffersAndNoticesTheSourceGoing)
{
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir tmp;
    const fs::path tone = tmp / "tone.wav";
    // Generates a three-second 440 Hz sine at 8 kHz mono and half volume for the daemon to play
    // into the microphone's source.
    ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", tone.string(), "synth", "3", "sine", "440", "vol", "0.5"}), 0);

    desktop::PulseMicrophone microphone({pulse.server(), {}, {}});
    std::string error;
    ASSERT_EQ(microphone.open(error), platform::MicrophoneSource::OpenResult::opened) << error;
    std::mutex mutex;
    std::vector<std::shared_ptr<const platform::AudioBuffer>> buffers;
    microphone.setBufferHandler([&](std::shared_ptr<const platform::AudioBuffer> b) {
        std::lock_guard lock(mutex);
        buffers.push_back(std::move(b));
    });
    microphone.startRunning();
    auto player = pulse.play(tone);
    // A sine wave: its RMS lies 3 dB below its peak (the server's volumes set the peak itself).
    auto loud = [&] {
        std::lock_guard lock(mutex);
        for (const auto& b : buffers)
            if (b->peakPower > -30 && std::abs(b->averagePower - b->peakPower + 3.01) < 0.5)
                return true;
        return false;
    };
    const bool heard = eventually(loud, 20s);
    // On a timeout the failure reports how many buffers came in, the loudest peak and the player's
    // state.
    if (!heard) {
        std::lock_guard lock(mutex);
        double top = -200;
        for (const auto& b : buffers)
            top = std::max(top, b->peakPower);
        ADD_FAILURE() << buffers.size() << " buffers, loudest peak " << top << " dBFS, player " << player.wait(1ms);
        return;
    }
    {
        std::lock_guard lock(mutex);
        // The first buffer holds 80 samples.
        EXPECT_EQ(buffers.front()->samples.size(), 80u);
    }
    // Removing the source must stop the microphone by itself, with lastError mentioning it;
    // stopRunning is still called afterwards.
    ASSERT_TRUE(pulse.removeMicrophone());
    ASSERT_TRUE(eventually([&] { return !microphone.isRunning(); }, 20s));
    EXPECT_NE(microphone.lastError().find("Microphone stopped"), std::string::npos);
    microphone.stopRunning();
}

TEST(DisplaySessionKind, WaylandIsReportedHonestly)
{
    // The variable is saved and restored at the end so later tests see the original environment.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string saved = wayland ? wayland : "";
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(desktop::currentDisplaySession(), desktop::DisplaySession::wayland);
    // Default-constructed sources pick up the Wayland session and must refuse with a message
    // naming Wayland.
    desktop::XcbScreenSource screen;
    std::string error;
    EXPECT_FALSE(screen.capture(error));
    EXPECT_NE(error.find("Wayland"), std::string::npos);
    desktop::EwmhWindowSource windows;
    error.clear();
    EXPECT_FALSE(windows.frontWindow(error));
    EXPECT_NE(error.find("Wayland"), std::string::npos);
    if (wayland)
        setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
}
