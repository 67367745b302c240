/*
 * Tests the helpers in Utility. They run an external program and clean its output, pick numbered
 * file names, count, find and delete files, save JPEG pictures, and draw placeholder and title
 * images. They also spot virtual machines from hardware text and repeat a step on an event loop.
 * The fixture gives each test a temporary folder and a Logger writing under it with a ManualClock.
 * log() returns that file's text, or an empty string when nothing was ever logged, so a test can
 * assert that a call reported no error.
 */
#include "storage/Utility.h"

#include "storage/Logger.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <sys/stat.h>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

class UtilityTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ManualClock clock;
    Logger logger{dir / "logs", clock};
    std::string log() { return logger.path().empty() ? "" : test::readFile(logger.path()); }
};

} // namespace

TEST_F(UtilityTest, RunCommandTrimsAndDropsIoctlLines)
{
    std::optional<bool> finished;
    // Blank lines and the whitespace around the whole output are removed, and every line
    // containing ioctl is dropped. Inner indentation stays, so " second " keeps its leading space.
    // The callback receives true when the program ran.
    const auto output = Utility::runCommand("/usr/bin/printf", {"  \nfirst\nioctl: bad\n second \nan ioctl warning\n\n"},
                                            [&](bool ok) { finished = ok; });
    EXPECT_EQ(output, "first\n second");
    EXPECT_EQ(finished, true);

    // Output that is not valid UTF-8 gives nullopt, while valid multi-byte text passes through.
    EXPECT_EQ(Utility::runCommand("/usr/bin/printf", {"\\377\\376"}), std::nullopt); // not UTF-8
    EXPECT_EQ(Utility::runCommand("/usr/bin/printf", {"ok \xc3\xa9"}), "ok \xc3\xa9");

    finished.reset();
    // A program that cannot be started gives an empty string, not nullopt, and reports false to
    // the callback.
    EXPECT_EQ(Utility::runCommand("/no/such/program", {}, [&](bool ok) { finished = ok; }), "");
    EXPECT_EQ(finished, false);
}

TEST_F(UtilityTest, NumberedAddressesCountSameNamedFilesAndNeverOverwrite)
{
    const std::string name = "Exam_Ada_Final_EVT.pdf";
    for (const char* expected : {"000_", "001_", "002_"}) {
        const auto address = Utility::numberedFileAddress(name, dir.path());
        EXPECT_EQ(address, dir / (expected + name));
        test::writeFile(address, "pdf");
    }
    // Other names and extensions do not count; the extension is compared without case.
    test::writeFile(dir / "other.pdf", "");
    test::writeFile(dir / (name + ".txt"), "");
    test::writeFile(dir / "copy_EXAM_ADA_FINAL_EVT.PDF", "");
    // The prefix counts the files ending in the name, ignoring case. The three numbered files plus
    // the upper-case copy make four, so the next address is 004_. other.pdf and the .txt file are
    // not counted.
    EXPECT_EQ(Utility::numberedFileAddress(name, dir.path()), dir / ("004_" + name));
    test::writeFile(dir / ("004_" + name), "pdf");

    // After a deletion the count (4) points at a name still in use: the next free one is taken.
    fs::remove(dir / ("000_" + name));
    EXPECT_EQ(Utility::numberedFileAddress(name, dir.path()), dir / ("005_" + name));

    // From 100 on the plain number; an outside name stays a single component.
    test::TempDir many;
    for (int i = 0; i < 100; ++i)
        test::writeFile(many / (std::to_string(1000 + i) + "_a.jpg"), "");
    // The hundred files 1000_a.jpg to 1099_a.jpg all end in _a.jpg, so the count is 100 and no
    // padding is added.
    EXPECT_EQ(Utility::numberedFileAddress("a.jpg", many.path()), many / "100_a.jpg");
    EXPECT_EQ(Utility::numberedFileAddress("../x.jpg", many.path()).parent_path(), many.path());
    // A folder that does not exist counts as empty and gives 000_.
    EXPECT_EQ(Utility::numberedFileAddress("a.jpg", dir / "missing"), dir / "missing" / "000_a.jpg");
}

TEST_F(UtilityTest, FileOperations)
{
    fs::create_directories(dir / "top" / "a" / "deep");
    fs::create_directories(dir / "top" / "b");
    test::writeFile(dir / "top" / "one.mp4", "");
    test::writeFile(dir / "top" / "two.mp4", "");
    test::writeFile(dir / "top" / ".hidden.mp4", "");
    test::writeFile(dir / "top" / "three.MP4", "");
    test::writeFile(dir / "top" / "a" / "deep" / "clip.MOV", "");
    // The link back to top forms a cycle that the searches and the delete below must get through
    // without looping.
    fs::create_directory_symlink(dir / "top", dir / "top" / "b" / "loop");

    // fileCount gives 2, because the hidden file and three.MP4 are not counted. firstFile, by
    // contrast, matches mov against .MOV inside a nested folder.
    EXPECT_EQ(Utility::fileCount(dir / "top", "mp4"), 2);
    EXPECT_EQ(Utility::fileCount(dir / "missing", "mp4"), 0);
    EXPECT_EQ(Utility::firstFile(dir / "top", "mov"), dir / "top" / "a" / "deep" / "clip.MOV");
    EXPECT_EQ(Utility::firstFile(dir / "top", "zip"), std::nullopt);

    // Deleting a path that is missing is not an error, and neither call logs anything.
    Utility::deleteIfExists(dir / "top", logger);
    Utility::deleteIfExists(dir / "never-there", logger);
    EXPECT_FALSE(fs::exists(dir / "top"));
    EXPECT_EQ(log(), "");

    EXPECT_TRUE(Utility::makeFolder(dir / "x" / "y" / "z"));
    test::writeFile(dir / "file", "");
    // makeFolder returns false when a regular file stands in the path.
    EXPECT_FALSE(Utility::makeFolder(dir / "file" / "sub"));
}

TEST_F(UtilityTest, SaveJpegWritesAFileTheRecompressionGets)
{
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(10, 200, 30));
    std::optional<fs::path> recompressed;
    // The callback receives the written path only after a successful save.
    ASSERT_TRUE(Utility::saveJpeg(picture, dir / "shot.jpg", logger, [&](const fs::path& p) { recompressed = p; }));
    EXPECT_EQ(recompressed, dir / "shot.jpg");
    const cv::Mat back = cv::imread((dir / "shot.jpg").string());
    ASSERT_EQ(back.size(), picture.size());
    // JPEG loss must keep every channel within 8 of the solid colour.
    EXPECT_LT(cv::norm(back, picture, cv::NORM_INF), 8);

    recompressed.reset();
    // An empty picture and a missing folder both fail without calling the callback, and each logs
    // its own reason after the common prefix.
    EXPECT_FALSE(Utility::saveJpeg(cv::Mat(), dir / "empty.jpg", logger, [&](const fs::path& p) { recompressed = p; }));
    EXPECT_FALSE(Utility::saveJpeg(picture, dir / "missing" / "x.jpg", logger));
    EXPECT_FALSE(recompressed);
    const auto text = log();
    EXPECT_NE(text.find("/> Failed to save image: the picture has no image data\n"), std::string::npos);
    EXPECT_NE(text.find("/> Failed to save image: No such file or directory\n"), std::string::npos);
}

TEST_F(UtilityTest, PlaceholderAndTitleImages)
{
    // placeholderImage takes width then height and gives an all-black three-channel picture.
    const cv::Mat placeholder = Utility::placeholderImage(320, 240);
    EXPECT_EQ(placeholder.size(), cv::Size(320, 240));
    EXPECT_EQ(placeholder.type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(placeholder.reshape(1)), 0);

    // The number is padded to four digits behind a prefix chosen by the kind.
    EXPECT_EQ(Utility::titleLabel(7, Utility::TitleKind::camera), "Face_cheat_0007");
    EXPECT_EQ(Utility::titleLabel(1234, Utility::TitleKind::program), "Program_cheat_1234");

    const auto now = std::chrono::system_clock::now();
    const cv::Mat camera = Utility::titleImage(7, Utility::TitleKind::camera, 320, 240, now);
    const cv::Mat program = Utility::titleImage(7, Utility::TitleKind::program, 320, 240, now);
    ASSERT_EQ(camera.size(), cv::Size(320, 240));
    // White text, centred: pixels near the middle row and above it, none near the edges.
    cv::Mat gray;
    cv::cvtColor(camera, gray, cv::COLOR_BGR2GRAY);
    // The bounding box of pixels brighter than 128 locates the text. Its centre must be within 6
    // pixels of x = 160, half of 320.
    const cv::Rect ink = cv::boundingRect(gray > 128);
    EXPECT_GT(ink.width, 60);
    EXPECT_NEAR(ink.x + ink.width / 2.0, 160, 6);
    EXPECT_LT(ink.y, 120 - 20);               // line 2 above the centre
    EXPECT_GT(ink.y + ink.height, 120 + 3);   // line 1 reaches below it
    EXPECT_LT(ink.y + ink.height, 120 + 20);
    // The two kinds must draw different pictures.
    EXPECT_GT(cv::norm(camera, program, cv::NORM_L1), 0);

    const cv::Mat tiny = Utility::titleImage(1, Utility::TitleKind::camera, 10, 10, now);
    EXPECT_EQ(tiny.size(), cv::Size(10, 10)); // text clipped, no crash
}

TEST_F(UtilityTest, VirtualMachineWords)
{
    // Even an unknown vendor whose product text holds "Machine" counts as virtual. Plain laptop
    // model strings and the empty text do not.
    const struct {
        const char* text;
        bool virtualMachine;
    } cases[] = {
        {"QEMU\nStandard PC (Q35 + ICH9, 2009)", true},
        {"innotek GmbH\nVirtualBox", true},
        {"Microsoft Corporation\nVirtual Machine", true},
        {"VMware, Inc.\nVMware7,1", true},
        {"Some Vendor\nThinking Machine 5", true},
        {"LENOVO\n20XW0026GE", false},
        {"Dell Inc.\nXPS 13 9310", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utility::looksVirtual(c.text), c.virtualMachine) << c.text;
}

TEST_F(UtilityTest, VirtualMachineTextFromDmiAndDetectVirt)
{
    fs::create_directories(dir / "dmi");
    test::writeFile(dir / "dmi" / "sys_vendor", "LENOVO\n");
    test::writeFile(dir / "dmi" / "product_name", "20XW0026GE\n");
    const auto detect = dir / "detect-virt";
    // The script prints kvm only when called with --vm.
    test::writeFile(detect, "#!/bin/sh\n[ \"$1\" = --vm ] && echo kvm\n");
    ::chmod(detect.c_str(), 0755);

    // virtualMachineText joins sys_vendor and product_name with one newline and drops their
    // trailing newlines. A program path that does not exist adds nothing.
    EXPECT_EQ(Utility::virtualMachineText(dir / "dmi", dir / "absent"), "LENOVO\n20XW0026GE");
    const auto text = Utility::virtualMachineText(dir / "dmi", detect);
    // The program's output is added as a third line after "virtual machine: ", and looksVirtual
    // accepts that line.
    EXPECT_EQ(text, "LENOVO\n20XW0026GE\nvirtual machine: kvm");
    EXPECT_TRUE(Utility::looksVirtual(text));

    test::writeFile(detect, "#!/bin/sh\necho none\nexit 1\n");
    // A program that prints none and exits with status 1 must not make the text look virtual.
    EXPECT_FALSE(Utility::looksVirtual(Utility::virtualMachineText(dir / "dmi", detect)));
    EXPECT_EQ(Utility::virtualMachineText(dir / "no-dmi", dir / "absent"), "");
}

TEST_F(UtilityTest, RepeatRunsUntilTheStepIsDone)
{
    test::ManualLoop loop;
    int calls = 0;
    // The step first runs one interval after the call, not at once, then every 0.5 s of loop time
    // until it returns true. After that the handle is invalid and the loop holds no timer.
    auto handle = Utility::repeat(loop, 0.5, [&] { return ++calls == 3; });
    loop.advanceSeconds(0.4);
    EXPECT_EQ(calls, 0);
    loop.advanceSeconds(0.1);
    EXPECT_EQ(calls, 1);
    loop.advanceSeconds(10);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(handle.isValid());
    EXPECT_FALSE(loop.hasTimers());

    int other = 0;
    {
        // When the handle goes out of scope the timer stops. The step ran twice in the first two
        // seconds and never afterwards.
        auto dropped = Utility::repeat(loop, 1, [&] { ++other; return false; });
        loop.advanceSeconds(2);
    }
    loop.advanceSeconds(10);
    EXPECT_EQ(other, 2);
    EXPECT_FALSE(loop.hasTimers());
}
