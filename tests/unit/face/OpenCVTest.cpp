/*
 * Tests the face-recognition layer over OpenCV without any usable model files. It covers the match
 * verdict for each distance type and the conversion of input images to 8-bit BGR. It also checks
 * the fallback answers and one-line diagnostics when no models are loaded, the discovery and
 * loading of model files, and the landmark alignment that cuts out a face chip. The model-free
 * test asserts that nothing is loaded, and both loading tests leave it that way.
 */
#include "TempDir.h"
#include "face/FaceAlignment.h"
#include "face/FaceModels.h"
#include "face/OpenCV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veyla;

TEST(OpenCV, VerdictFollowsTheDistanceTypeAndRejectsNaNAndFailures)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A default record is judged as cosine similarity with a threshold between 0.3629 and 0.363:
    // 0.363 matches and 0.3629 does not.
    RecognizerRecord cosine;
    RecognizerRecord sfaceL2;
    // disType 1 switches to L2 distance, where smaller is closer. With the default L2 threshold,
    // 1.128 matches and 1.1281 does not.
    sfaceL2.disType = 1;
    RecognizerRecord resNet;
    resNet.disType = 1;
    // The ResNet record keeps L2 but uses its own threshold. A score equal to it matches, and one
    // 0.0001 above it does not.
    resNet.l2Threshold = OpenCV::resNetL2Threshold;
    struct Case {
        const RecognizerRecord* record;
        double score;
        bool match;
    };
    const std::vector<Case> cases{
        {&cosine, 0.363, true}, {&cosine, 0.3629, false}, {&cosine, 0.9, true}, {&cosine, -1.0, false}, {&cosine, nan, false},
        {&sfaceL2, 1.128, true}, {&sfaceL2, 1.1281, false}, {&sfaceL2, nan, false},
        {&resNet, OpenCV::resNetL2Threshold, true}, {&resNet, 0.30, true}, {&resNet, 0.0, true},
        {&resNet, OpenCV::resNetL2Threshold + 0.0001, false}, {&resNet, nan, false},
        // A failed comparison is never a match, whatever the distance type.
        {&cosine, OpenCV::failureScore, false}, {&sfaceL2, OpenCV::failureScore, false}, {&resNet, OpenCV::failureScore, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenCV::verdict(c.score, *c.record), c.match) << "type " << c.record->disType << " score " << c.score;
}

// Grey is spread to three equal channels (7 becomes 7,7,7), the alpha of BGRA is dropped and BGR
// passes through. Empty, 16-bit and two-channel input give an empty result, with the size always
// kept.
TEST(OpenCV, WorkingMatrixIsEightBitBgrOrEmpty)
{
    const cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(7));
    const cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    const cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    struct Case {
        const char* name;
        cv::Mat in;
        cv::Vec3b pixel; // expected at (0, 0); unused when empty
        bool empty;
    };
    const std::vector<Case> cases{
        {"grey", grey, {7, 7, 7}, false},
        {"bgra", bgra, {1, 2, 3}, false},
        {"bgr", bgr, {1, 2, 3}, false},
        {"empty", cv::Mat(), {}, true},
        {"16-bit", cv::Mat(2, 3, CV_16UC3, cv::Scalar(1, 2, 3)), {}, true},
        {"two channels", cv::Mat(2, 3, CV_8UC2), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat out = OpenCV::workingMatrix(c.in);
        ASSERT_EQ(out.empty(), c.empty);
        if (c.empty)
            continue;
        EXPECT_EQ(out.type(), CV_8UC3);
        EXPECT_EQ(out.size(), c.in.size());
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), c.pixel);
    }
}

// With no models loaded, counting gives -1, matching gives score -1.0 with match false, and
// facesIn gives nothing. Each writes one line to stderr.
TEST(OpenCV, WithoutModelsEveryCallAnswersAsForAFacelessImage)
{
    ASSERT_FALSE(OpenCV::modelsLoaded());
    const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string diagnostic;
    };
    const std::vector<Case> cases{
        {"count", [&] { EXPECT_EQ(OpenCV::detectFaceCountWithImage(picture), -1); }, "Face models are not loaded.\n"},
        {"count of an empty image", [&] { EXPECT_EQ(OpenCV::detectFaceCountWithImage(cv::Mat()), -1); }, "Failed to load the image.\n"},
        {"match",
         [&] { EXPECT_EQ(OpenCV::matchFacesWithImage1(picture, picture), (Json{{"score", -1.0}, {"match", false}})); },
         "Face models are not loaded.\n"},
        {"match with an empty image",
         [&] { EXPECT_EQ(OpenCV::matchFacesWithImage1(picture, cv::Mat()), (Json{{"score", -1.0}, {"match", false}})); },
         "Failed to load one of the images.\n"},
        {"faces", [&] { EXPECT_TRUE(OpenCV::facesIn(picture).empty()); }, "Face models are not loaded.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
    }
    // Without a recognizer the distance type reads -1 and the threshold is NaN.
    EXPECT_EQ(OpenCV::distanceType(), -1);
    EXPECT_TRUE(std::isnan(OpenCV::threshold()));
}

TEST(OpenCV, UnreadableModelFilesLeaveNoModelsAndOneLine)
{
    test::TempDir dir;
    // Both files carry the expected names but unreadable contents, so find succeeds and loading
    // itself must fail. It leaves no models and prints one line containing "Failed to load the
    // face models".
    test::writeFile(dir / "face_detection_yunet_2023mar.onnx", "not a network");
    test::writeFile(dir / "dlib_face_recognition_resnet_model_v1.onnx", "not a network either");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FaceModels::load(dir.path()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to load the face models"), std::string::npos) << err;
    EXPECT_FALSE(OpenCV::modelsLoaded());
}

TEST(FaceModels, FindsTheDetectorWithSFaceBeforeTheResNet)
{
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> recognizer;
    };
    // The detector is required. With it, SFace is chosen over ResNet when both are present, and a
    // recognizer without the detector gives no result.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{FaceModels::detectorFile}, std::nullopt},
        {{FaceModels::resNetFile, FaceModels::sfaceFile}, std::nullopt},
        {{FaceModels::detectorFile, FaceModels::resNetFile}, FaceModels::resNetFile},
        {{FaceModels::detectorFile, FaceModels::resNetFile, FaceModels::sfaceFile}, FaceModels::sfaceFile},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& f : c.files)
            test::writeFile(dir / f, "x");
        const auto found = FaceModels::find(dir.path());
        ASSERT_EQ(found.has_value(), c.recognizer.has_value()) << c.files.size() << " files";
        if (found) {
            EXPECT_EQ(found->detector, dir / FaceModels::detectorFile);
            EXPECT_EQ(found->recognizer, dir / *c.recognizer);
        }
    }
}

TEST(FaceModels, MissingFilesPrintTheBundleLineAndLoadNothing)
{
    test::TempDir dir;
    // Only the detector is present, so loading stops with the bundle line on stdout and loads
    // nothing.
    test::writeFile(dir / FaceModels::detectorFile, "x");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FaceModels::load(dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Model files not found in the bundle.\n");
    EXPECT_FALSE(OpenCV::modelsLoaded());
}

TEST(FaceAlignment, SimilarityUndoesARotatedScaledShiftedFace)
{
    // The template's landmarks seen through a known similarity; aligning must bring them back.
    const double angle = 0.4, scale = 2.5, tx = 310, ty = -42;
    std::array<cv::Point2d, 5> seen;
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto& p = FaceAlignment::chipLandmarks[i];
        // Applies a rotation of 0.4 radians, a scale of 2.5 and a shift of (310, -42) to each
        // template landmark.
        seen[i] = {scale * (std::cos(angle) * p.x - std::sin(angle) * p.y) + tx, scale * (std::sin(angle) * p.x + std::cos(angle) * p.y) + ty};
    }
    // The transform is estimated from the seen points to the template, so applying it to the seen
    // points must return the template within 1e-9.
    const cv::Matx23d m = FaceAlignment::similarity(seen, FaceAlignment::chipLandmarks);
    for (size_t i = 0; i < seen.size(); ++i) {
        const cv::Vec3d p(seen[i].x, seen[i].y, 1);
        const cv::Vec2d back = m * p;
        EXPECT_NEAR(back[0], FaceAlignment::chipLandmarks[i].x, 1e-9);
        EXPECT_NEAR(back[1], FaceAlignment::chipLandmarks[i].y, 1e-9);
    }
}

TEST(FaceAlignment, ChipIsTakenFromTheLandmarksOfTheRow)
{
    // A picture whose left half is dark and right half bright, with the face upside down:
    // the chip turns it upright, so the bright half ends up on the chip's left.
    cv::Mat picture(300, 300, CV_8UC3, cv::Scalar::all(20));
    picture(cv::Rect(150, 0, 150, 300)).setTo(cv::Scalar::all(230));
    // Columns 4 to 13 hold the five landmarks as x, y pairs, and the other columns stay zero.
    cv::Mat row(1, 15, CV_32F, cv::Scalar(0));
    for (int n = 0; n < 5; ++n) {
        const auto& p = FaceAlignment::chipLandmarks[size_t(n)];
        // Each template point is shifted by 75 and then reflected through the centre of the 300 by
        // 300 picture on both axes. That is a half turn, which leaves the face upside down.
        row.at<float>(0, 4 + 2 * n) = float(300 - (p.x + 75));
        row.at<float>(0, 5 + 2 * n) = float(300 - (p.y + 75));
    }
    const cv::Mat chip = FaceAlignment::chip(picture, row);
    ASSERT_EQ(chip.size(), cv::Size(FaceAlignment::chipSize, FaceAlignment::chipSize));
    // After the chip turns the face upright, the picture's bright right half lands on the chip's
    // left. These regions reach column 149, so chipSize must be at least 150.
    EXPECT_GT(cv::mean(chip(cv::Rect(0, 0, 60, 150)))[0], 200);
    EXPECT_LT(cv::mean(chip(cv::Rect(90, 0, 60, 150)))[0], 50);
}
