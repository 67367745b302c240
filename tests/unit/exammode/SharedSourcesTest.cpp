/*
 * Tests SharedCamera, which puts one camera device behind a monitor, set through the ordinary
 * frame handler, and any number of recording taps, with every frame going to all of them. The
 * device runs while the monitor has started it or while any tap exists. stopRunning and isRunning
 * describe only the monitor's side, and removing the last interested party stops the device. The
 * fake device counts opens, keeps the installed handler and pushes a frame to it on deliver.
 */
#include "exammode/SharedSources.h"

#include <gtest/gtest.h>

namespace veyla {
namespace {

class FakeCamera final : public platform::CameraSource {
public:
    OpenResult open(std::string&) override
    {
        ++opens;
        return OpenResult::opened;
    }
    void setFrameHandler(FrameHandler h) override { handler = std::move(h); }
    void startRunning() override { running = true; }
    void stopRunning() override { running = false; }
    bool isRunning() const override { return running; }
    // With no handler installed the frame is simply dropped, like a device that nobody listens to.
    void deliver()
    {
        if (handler)
            handler(std::make_shared<platform::CameraFrame>());
    }
    FrameHandler handler;
    bool running = false;
    int opens = 0;
};

TEST(SharedSources, TheMonitorAndARecordingBothGetEveryPictureAndTheDeviceRunsWhileEitherWants)
{
    FakeCamera device;
    SharedCamera camera(device);
    int monitor = 0, recording = 0;
    std::string error;
    ASSERT_EQ(camera.open(error), platform::CameraSource::OpenResult::opened);
    camera.setFrameHandler([&](auto) { ++monitor; });
    camera.startRunning();
    EXPECT_TRUE(device.running);
    device.deliver();

    // addTap returns an owning object, and resetting it removes the tap, as the later steps rely
    // on.
    auto tap = camera.addTap([&](auto) { ++recording; });
    device.deliver();
    EXPECT_EQ(monitor, 2);
    EXPECT_EQ(recording, 1);

    camera.stopRunning(); // the monitor stops; the recording goes on
    // The monitor's stop leaves the device running because a tap still wants frames.
    EXPECT_TRUE(device.running);
    EXPECT_FALSE(camera.isRunning()) << "as the monitor sees it";
    camera.setFrameHandler(nullptr);
    device.deliver();
    EXPECT_EQ(recording, 2);
    EXPECT_EQ(monitor, 2);

    // Opening again while the device already runs succeeds without reaching the device.
    EXPECT_EQ(camera.open(error), platform::CameraSource::OpenResult::opened);
    EXPECT_EQ(device.opens, 1) << "a running device is not opened again";
    tap.reset();
    EXPECT_FALSE(device.running) << "nobody wants it any more";
    device.deliver();
    EXPECT_EQ(recording, 2) << "a tap that went is not called again";

    auto again = camera.addTap([&](auto) { ++recording; });
    EXPECT_TRUE(device.running) << "a recording alone runs the device";
}

} // namespace
} // namespace veyla
