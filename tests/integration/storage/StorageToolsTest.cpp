// The storage pieces against the real programs they meet: openssl on the server side,
// veyla-tool for server teams, pdfinfo for the scanned-page PDF, zip/unzip for archives.
#include "storage/ChildProcess.h"
#include "storage/Cryptography.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// Byte i is (i*131 + i/256) & 0xff. Bytes 1 and 2 are 131 and 6, byte 257 is 132 rather than 131,
// so each 256-byte block differs from the one before it.
std::string allBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
    return bytes;
}

fs::path veylaTool()
{
    // A set variable, even an empty one, takes priority over the built-in directory.
    const char* binary = std::getenv("VEYLA_BINARY_DIR");
    return fs::path(binary ? binary : VEYLA_BINARY_DIR) / "tools" / "veyla-tool" / "veyla-tool";
}

class StorageToolsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ManualClock clock;
    // dir is declared before logger, and members are built in that order, so the temporary folder
    // exists when the logger is given a path inside it.
    Logger logger{dir / "logs", clock};
};

} // namespace

TEST_F(StorageToolsTest, ClientEncryptionDecryptsWithStockOpenssl)
{
    // A long ASCII code, a short one and one with non-ASCII letters, so the key derived from the
    // code is also checked on UTF-8 input.
    for (const std::string code : {"EVT-2026-ABCDEFGH-XYZ", "ab12", "ÄÖÜ-Prüfung-2026"}) {
        // 70001 bytes are 4375 full 16-byte blocks plus 1 byte, so the last block needs padding
        // that openssl has to strip.
        const std::string content = allBytes(70001);
        test::writeFile(dir / "b.mov", content);
        const auto encrypted = Cryptography::encryptFile(dir / "b.mov", code, logger);
        ASSERT_EQ(encrypted, dir / "b.mov.aes") << code;
        // openssl is given the key from keyHex and an IV of 32 hex zeros, which is 16 zero bytes.
        // Output equal to the input shows the client's file is plain AES-128-CBC that openssl's
        // default decryption accepts.
        const auto result = ChildProcess::run(
            "openssl", {"enc", "-d", "-aes-128-cbc", "-K", Cryptography::keyHex(code), "-iv", std::string(32, '0'), "-in",
                        encrypted.string(), "-out", (dir / "by-openssl").string()});
        ASSERT_TRUE(result.succeeded()) << result.output;
        EXPECT_EQ(test::readFile(dir / "by-openssl"), content) << code;
        // Removing the .aes file lets the next code encrypt a fresh b.mov under the same name.
        fs::remove(encrypted);
    }
}

TEST_F(StorageToolsTest, VeylaToolRestoresTheFileByteForByte)
{
    const std::string content = allBytes(12345);
    test::writeFile(dir / "shot.jpg", content);
    const auto encrypt = ChildProcess::run(veylaTool(), {"encrypt", (dir / "shot.jpg").string(), "--code", "EVT-77"});
    ASSERT_TRUE(encrypt.succeeded()) << encrypt.output;
    // Encrypting replaces the plain file with the .aes file.
    EXPECT_FALSE(fs::exists(dir / "shot.jpg"));

    ProcessOptions apart;
    // Standard error is captured apart from standard output, so the message checks see only the
    // error output.
    apart.errors = ProcessOptions::Errors::separate;
    const auto wrong = ChildProcess::run(veylaTool(), {"decrypt", (dir / "shot.jpg.aes").string(), "--code", "EVT-78"}, apart);
    // A wrong code ends with status 1, says so, and leaves no plain file behind.
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_NE(wrong.errorOutput.find("event code is wrong"), std::string::npos) << wrong.errorOutput;
    EXPECT_FALSE(fs::exists(dir / "shot.jpg"));

    const auto missing = ChildProcess::run(veylaTool(), {"decrypt", (dir / "none.aes").string(), "--code", "X"}, apart);
    // A missing input fails and names the file it could not find.
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_NE(missing.errorOutput.find("none.aes"), std::string::npos);

    const auto right = ChildProcess::run(veylaTool(), {"decrypt", (dir / "shot.jpg.aes").string(), "--code", "EVT-77"});
    ASSERT_TRUE(right.succeeded()) << right.output;
    EXPECT_EQ(test::readFile(dir / "shot.jpg"), content);
}

TEST_F(StorageToolsTest, ScannedPagesMakeOnePdfPagePerPicture)
{
    const fs::path scans = dir / "scans";
    fs::create_directories(scans);
    // The picture has 300 rows and 200 columns, so it is 200 wide and 300 high. The "200 x 300
    // pts" check therefore expects one point per pixel.
    const cv::Mat colour(300, 200, CV_8UC3, cv::Scalar(30, 120, 220));
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::imwrite((scans / "1-colour.jpg").string(), colour);
    cv::imwrite((scans / "2-progressive.jpg").string(), colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    cv::imwrite((scans / "3-grey.jpg").string(), grey);
    cv::imwrite((scans / "4-page.png").string(), colour);
    test::writeFile(scans / "5-readme.txt", "not a page");
    // The text file and the hidden file are not counted, which leaves four pages from six files.
    test::writeFile(scans / ".hidden.jpg", "");

    ASSERT_EQ(Utility::writePDF(scans, dir / "scan.pdf"), 4);
    const auto info = ChildProcess::run("pdfinfo", {(dir / "scan.pdf").string()});
    ASSERT_TRUE(info.succeeded()) << info.output;
    // The spacing matches pdfinfo's aligned "Pages:" line.
    EXPECT_NE(info.output.find("\nPages:           4\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("200 x 300 pts"), std::string::npos) << info.output;
}

TEST_F(StorageToolsTest, UnzipExtractsBesideTheArchiveAndRemovesIt)
{
    fs::create_directories(dir / "work" / "pages");
    test::writeFile(dir / "work" / "pages" / "p1.jpg", "one");
    test::writeFile(dir / "work" / "pages" / "p2.jpg", "two");
    ProcessOptions inWork;
    inWork.workingDirectory = dir / "work";
    // Zipping from inside work makes the entries start at pages/.
    ASSERT_TRUE(ChildProcess::run("zip", {"-q", "-r", (dir / "scan.v2.zip").string(), "pages"}, inWork).succeeded());

    test::ManualLoop loop;
    std::optional<std::optional<fs::path>> result;
    // The outer optional is set once the callback has run. An inner nullopt means the unpack
    // failed.
    auto process = Utility::unzip(loop, dir / "scan.v2.zip", [&](std::optional<fs::path> folder) { result = folder; });
    ASSERT_TRUE(loop.waitUntil([&] { return result.has_value(); }));
    // The folder takes the archive name up to its first dot, so scan.v2.zip unpacks to scan.
    ASSERT_EQ(*result, dir / "scan");
    EXPECT_EQ(test::readFile(dir / "scan" / "pages" / "p2.jpg"), "two");
    EXPECT_FALSE(fs::exists(dir / "scan.v2.zip"));
}

TEST_F(StorageToolsTest, UnzipDropsLinksSoNoLaterUnpackOrReaderLeavesTheFolder)
{
    // unzip keeps links; a link left by one archive would let the next one write through it.
    fs::create_directories(dir / "outside");
    test::writeFile(dir / "outside" / "secret.png", "secret");
    fs::create_directories(dir / "one");
    fs::create_directory_symlink(dir / "outside", dir / "one" / "out");
    fs::create_symlink(dir / "outside" / "secret.png", dir / "one" / "pic.png");
    test::writeFile(dir / "one" / "kept.txt", "kept");
    fs::create_directories(dir / "two" / "out");
    test::writeFile(dir / "two" / "out" / "evil.txt", "evil");
    ProcessOptions inOne;
    inOne.workingDirectory = dir / "one";
    ProcessOptions inTwo;
    inTwo.workingDirectory = dir / "two";
    fs::create_directories(dir / "box");
    // -y stores the two links as links rather than the files they point to.
    ASSERT_TRUE(ChildProcess::run("zip", {"-q", "-y", (dir / "box" / "a.zip").string(), "out", "pic.png", "kept.txt"}, inOne).succeeded());
    // This archive holds a real out folder with evil.txt. Had the first archive's out link
    // survived, evil.txt would be written into outside.
    ASSERT_TRUE(ChildProcess::run("zip", {"-q", "-r", (dir / "box" / "a.2.zip").string(), "out"}, inTwo).succeeded());

    test::ManualLoop loop;
    std::optional<std::optional<fs::path>> result;
    auto first = Utility::unzip(loop, dir / "box" / "a.zip", [&](std::optional<fs::path> folder) { result = folder; });
    ASSERT_TRUE(loop.waitUntil([&] { return result.has_value(); }));
    ASSERT_EQ(*result, dir / "box" / "a");
    EXPECT_EQ(test::readFile(dir / "box" / "a" / "kept.txt"), "kept");
    // symlink_status sees a link itself, even one that resolves. Neither link may remain.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "box" / "a" / "out")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "box" / "a" / "pic.png")));
    // With pic.png gone, no png is found in the folder.
    EXPECT_EQ(Utility::firstFile(dir / "box" / "a", "png"), std::nullopt);

    result.reset();
    auto second = Utility::unzip(loop, dir / "box" / "a.2.zip", [&](std::optional<fs::path> folder) { result = folder; });
    ASSERT_TRUE(loop.waitUntil([&] { return result.has_value(); }));
    // a.2.zip maps to the same folder, box/a.
    ASSERT_EQ(*result, dir / "box" / "a");
    EXPECT_EQ(test::readFile(dir / "box" / "a" / "out" / "evil.txt"), "evil");
    EXPECT_FALSE(fs::exists(dir / "outside" / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "box" / "a" / "kept.txt")); // replaced, not merged
    // Nothing but the result is left beside the archives.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "box"))
        names.push_back(entry.path().filename().string());
    // Both archives are removed and no working folders are left in box.
    EXPECT_EQ(names, std::vector<std::string>{"a"});
}

TEST_F(StorageToolsTest, HostileOrMissingArchiveReportsNothingAndKeepsTheArchive)
{
    // "../evil.txt" inside the archive must never land beside the destination.
    fs::create_directories(dir / "make" / "inner");
    test::writeFile(dir / "make" / "evil.txt", "evil");
    test::writeFile(dir / "make" / "inner" / "good.txt", "good");
    ProcessOptions inInner;
    inInner.workingDirectory = dir / "make" / "inner";
    fs::create_directories(dir / "box");
    ASSERT_TRUE(ChildProcess::run("zip", {"-q", (dir / "box" / "hostile.zip").string(), "good.txt", "../evil.txt"}, inInner)
                    .succeeded());
    // Precondition: zip really stored the "../" entry. Without it, the rest of the test would
    // prove nothing.
    ASSERT_NE(ChildProcess::run("unzip", {"-l", (dir / "box" / "hostile.zip").string()}).output.find("../evil.txt"),
              std::string::npos);

    test::ManualLoop loop;
    std::optional<std::optional<fs::path>> result;
    auto process = Utility::unzip(loop, dir / "box" / "hostile.zip", [&](std::optional<fs::path> folder) { result = folder; });
    ASSERT_TRUE(loop.waitUntil([&] { return result.has_value(); }));
    // A refused archive is reported as nullopt and stays where it was.
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "box" / "hostile.zip"));
    EXPECT_FALSE(fs::exists(dir / "box" / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));

    result.reset();
    // A missing archive is reported the same way.
    auto none = Utility::unzip(loop, dir / "box" / "missing.zip", [&](std::optional<fs::path> folder) { result = folder; });
    ASSERT_TRUE(loop.waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
}
