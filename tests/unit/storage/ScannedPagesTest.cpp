/*
 * Tests imagesToPDF and writePDF, which gather the pictures in a folder into one PDF. The fixture
 * builds a Response whose event comes from a quiz link with event name Final, so the event folder
 * under home and the report file name are known in advance. pages() writes pictures that alternate
 * between JPEG and PNG and differ in height. By default it also adds a text file and a damaged
 * JPEG that must be skipped. The Logger writes under dir/logs, so an empty log() means no error
 * was reported.
 */
#include "storage/Utility.h"

#include "model/Response.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

class ScannedPagesTest : public ::testing::Test {
protected:
    ScannedPagesTest()
    {
        Response::Event::QuizLink link;
        link.eventCode = "EVT9";
        link.studentCode = "7";
        link.studentName = "Ada";
        link.duration = "60";
        link.quizAddress = "https://lms.example/quiz";
        link.eventName = "Final";
        response._event = std::make_shared<Response::Event>(Response::Event::fromQuizLink(link));
    }
    // A folder of scanned pages as the companion sends them.
    fs::path pages(const std::string& name, int pictures, bool withJunk = true)
    {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        for (int i = 0; i < pictures; ++i)
            cv::imwrite((folder / ("page" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"))).string(),
                        cv::Mat(40 + i, 30, CV_8UC3, cv::Scalar(i * 40, 100, 200)));
        if (withJunk) {
            test::writeFile(folder / "notes.txt", "not a picture");
            test::writeFile(folder / "broken.jpg", "\xff\xd8 truncated");
        }
        return folder;
    }
    std::string log() { return logger.path().empty() ? "" : test::readFile(logger.path()); }

    test::TempDir dir;
    test::ManualClock clock;
    GlobalConstants constants{{dir / "tmp", dir / "home", dir / "docs"}};
    Logger logger{dir / "logs", clock};
    Response response;
};

} // namespace

TEST_F(ScannedPagesTest, EachScanBecomesTheNextNumberedPdfOfTheEvent)
{
    // Each scan must land in the event folder under the next three-digit prefix, be recorded in
    // userFiles and userDocuments, and have its source folder removed.
    const std::string name = response.reportFileName("pdf");
    const fs::path eventFolder = dir / "home" / "Veyla Exam" / "Final";
    for (const char* prefix : {"000_", "001_", "002_"}) {
        const fs::path folder = pages(std::string("scan") + prefix, 3);
        const auto written = Utility::imagesToPDF(folder, response, constants, logger);
        EXPECT_EQ(written, eventFolder / (prefix + name));
        EXPECT_FALSE(fs::exists(folder));
    }
    ASSERT_EQ(response.userFiles.size(), 3u);
    EXPECT_EQ(response.userFiles.back().filePath(), eventFolder / ("002_" + name));
    EXPECT_EQ(response.userDocuments.size(), 3u);
    const auto pdf = test::readFile(eventFolder / ("000_" + name));
    // The file must start with the PDF header.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // Only the three documents: no draft left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(eventFolder), fs::directory_iterator()), 3);
    EXPECT_EQ(log(), "");
}

TEST_F(ScannedPagesTest, NoPictureMeansNoPdfButTheFolderStillGoes)
{
    const fs::path folder = pages("junk-only", 0);
    // With only junk in the folder no PDF is made, yet the folder is still removed and nothing is
    // added to the response.
    EXPECT_EQ(Utility::imagesToPDF(folder, response, constants, logger), std::nullopt);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(response.userFiles.empty());
    EXPECT_EQ(Utility::fileCount(dir / "home" / "Veyla Exam" / "Final", "pdf"), 0);

    // A folder that never existed also gives nullopt, and it is the only case here that writes an
    // error line.
    EXPECT_EQ(Utility::imagesToPDF(dir / "never-made", response, constants, logger), std::nullopt);
    EXPECT_NE(log().find("/> Sending Scaned Images[Error]: "), std::string::npos);
}

TEST_F(ScannedPagesTest, WritePdfCountsOnlyPictures)
{
    const fs::path folder = pages("count", 4);
    // writePDF returns how many pictures it used, so the text file and the damaged JPEG do not
    // count. With zero pictures no output file is created.
    EXPECT_EQ(Utility::writePDF(folder, dir / "out.pdf"), 4);
    EXPECT_TRUE(fs::exists(dir / "out.pdf"));
    EXPECT_EQ(Utility::writePDF(pages("none", 0), dir / "none.pdf"), 0);
    EXPECT_FALSE(fs::exists(dir / "none.pdf"));
}
