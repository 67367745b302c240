/*
 * Checks face detection and matching on real photographs read from VEYLA_TESTDATA/faces, with the
 * face models loaded once per suite. The tests go through the OpenCV helpers for counting,
 * cropping, detecting and matching. They also use YuNetFaceFinder and FaceMatcher for the camera
 * monitor's chain, and FaceCalibration for the built threshold. Matching returns JSON with a score
 * and a match flag. An unusable input gives score -1 and a diagnostic on stderr, which the tests
 * capture. Several tests rely on the first detected face being the one compared, and on a crop
 * handed out by facesIn being compared as found.
 */
#include "ManualLoop.h"
#include "TempDir.h"
#include "face/FaceCalibration.h"
#include "face/FaceMatcher.h"
#include "face/FaceModels.h"
#include "face/OpenCV.h"
#include "face/YuNetFaceFinder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <tuple>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// Four people, each with a neutral and a smiling portrait, give eight portraits.
const std::vector<std::string> people{"001", "004", "005", "006"};

fs::path photoFolder()
{
    // Without VEYLA_TESTDATA the path is the relative faces, and SetUp fails unless that folder
    // exists.
    const char* data = std::getenv("VEYLA_TESTDATA");
    return fs::path(data ? data : "") / "faces";
}

// What every unusable match returns, compared as a whole JSON value.
const Json noMatch{{"score", -1.0}, {"match", false}};

class FacePhotos : public testing::Test {
protected:
    // Models load once for the suite if found; SetUp then fails each test whose models did not
    // load, naming where to get them.
    static void SetUpTestSuite()
    {
        if (FaceModels::find())
            FaceModels::load();
    }

    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory(photoFolder())) << "test photographs missing: no folder " << photoFolder()
                                                     << " (set VEYLA_TESTDATA to the folder holding faces/)";
        ASSERT_TRUE(OpenCV::modelsLoaded()) << "face models missing or unreadable in " << FaceModels::directory()
                                            << " (run scripts/setup BUILD_DIR, or set VEYLA_RESOURCES)";
    }

    static cv::Mat photo(const std::string& name)
    {
        const fs::path file = photoFolder() / name;
        // An unreadable file gives an empty picture and a non-fatal failure, so the test goes on
        // and fails in its checks.
        cv::Mat picture = cv::imread(file.string(), cv::IMREAD_COLOR);
        if (picture.empty())
            ADD_FAILURE() << "cannot read test photograph " << file;
        return picture;
    }

    static cv::Mat portrait(const std::string& person, const std::string& mood)
    {
        return photo("london_" + person + "_" + mood + ".jpg");
    }
};

} // namespace

TEST_F(FacePhotos, SamePersonMatchesAndDifferentPeopleDoNot)
{
    struct Shot {
        std::string person, mood;
        cv::Mat picture;
    };
    std::vector<Shot> shots;
    for (const auto& p : people)
        for (const char* mood : {"neutral", "smiling"})
            shots.push_back({p, mood, portrait(p, mood)});

    // Eight shots give 28 pairs: 4 of the same person and 24 of different people.
    for (size_t i = 0; i < shots.size(); ++i) {
        for (size_t j = i + 1; j < shots.size(); ++j) {
            const Json result = OpenCV::matchFacesWithImage1(shots[i].picture, shots[j].picture);
            const bool same = shots[i].person == shots[j].person;
            const double score = result["score"].get<double>();
            // The distances are part of what this suite reports, so they are printed.
            std::cout << (same ? "same " : "other ") << shots[i].person << "_" << shots[i].mood << " ~ " << shots[j].person << "_"
                      << shots[j].mood << ": " << std::fixed << std::setprecision(4) << score << "\n";
            EXPECT_EQ(result["match"].get<bool>(), same) << shots[i].person << " " << shots[i].mood << " vs " << shots[j].person << " "
                                                         << shots[j].mood << " score " << score;
            // Scores are distances, so a usable pair never scores below 0.
            EXPECT_GE(score, 0.0);
        }
    }
}

TEST_F(FacePhotos, CountsAndFindsFacesInEveryPicture)
{
    cv::Mat bgra;
    cv::cvtColor(portrait("005", "neutral"), bgra, cv::COLOR_BGR2BGRA); // camera frames arrive as BGRA
    struct Case {
        std::string name;
        cv::Mat picture;
        int faces;
    };
    // Expected counts: two faces in the group photo, none in the faceless pictures or the plain
    // grey frame, and one in each portrait and in the BGRA copy.
    std::vector<Case> cases{
        {"two people", photo("two_people_london_001_004.jpg"), 2},
        {"fruits", photo("no_face_fruits.jpg"), 0},
        {"sudoku", photo("no_face_sudoku_fp_check.png"), 0},
        {"bgra frame", bgra, 1},
        {"blank frame", cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 40, 40)), 0},
    };
    for (const auto& p : people)
        for (const char* mood : {"neutral", "smiling"})
            cases.push_back({p + " " + mood, portrait(p, mood), 1});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenCV::detectFaceCountWithImage(c.picture), c.faces);
        // facesIn must agree with the count and give 3-channel crops at least 40 pixels wide and
        // no larger than the picture.
        const auto crops = OpenCV::facesIn(c.picture);
        ASSERT_EQ(int(crops.size()), c.faces);
        for (const auto& crop : crops) {
            EXPECT_EQ(crop.type(), CV_8UC3);
            EXPECT_GE(crop.cols, 40);
            EXPECT_LE(crop.cols, c.picture.cols);
            EXPECT_LE(crop.rows, c.picture.rows);
        }
    }
}

TEST_F(FacePhotos, TwoPersonPictureIsMatchedByItsFirstFaceOnly)
{
    // matchFacesWithImage1 compares only one face of the two-person picture, so exactly one of the
    // two portraits matches.
    const cv::Mat two = photo("two_people_london_001_004.jpg");
    const Json with001 = OpenCV::matchFacesWithImage1(two, portrait("001", "smiling"));
    const Json with004 = OpenCV::matchFacesWithImage1(two, portrait("004", "smiling"));
    EXPECT_NE(with001["match"].get<bool>(), with004["match"].get<bool>()) << with001.dump() << " " << with004.dump();

    // Both people's crops come out of the face finder, and each matches its own portrait.
    const auto crops = OpenCV::facesIn(two);
    ASSERT_EQ(crops.size(), 2u);
    int matched001 = 0, matched004 = 0;
    for (const auto& crop : crops) {
        matched001 += OpenCV::matchFacesWithImage1(crop, portrait("001", "neutral"))["match"].get<bool>();
        matched004 += OpenCV::matchFacesWithImage1(crop, portrait("004", "neutral"))["match"].get<bool>();
    }
    // Each person matches exactly one crop, so the two crops are of different faces.
    EXPECT_EQ(matched001, 1);
    EXPECT_EQ(matched004, 1);
}

TEST_F(FacePhotos, UnusablePicturesGiveMinusOneAndTheirDiagnostics)
{
    const cv::Mat face = portrait("001", "neutral");
    // Bytes that imdecode cannot read give a picture the checks below treat like an empty one.
    const cv::Mat corrupt = cv::imdecode(std::vector<uchar>{0xff, 0xd8, 0xff, 0xe0, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, cv::IMREAD_COLOR);
    const cv::Mat fruits = photo("no_face_fruits.jpg");
    const cv::Mat sudoku = photo("no_face_sudoku_fp_check.png");

    struct Case {
        const char* name;
        cv::Mat reference, candidate;
        std::string diagnostic;
    };
    // The diagnostics show the order of checks: loading is checked before detection, and the
    // reference (image 1) before the candidate (image 2).
    const std::vector<Case> matches{
        {"empty reference", cv::Mat(), face, "Failed to load one of the images.\n"},
        {"corrupt candidate", face, corrupt, "Failed to load one of the images.\n"},
        {"no face in reference", fruits, face, "No face detected in image 1.\n"},
        {"no face in candidate", face, sudoku, "No face detected in image 2.\n"},
    };
    for (const auto& c : matches) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenCV::matchFacesWithImage1(c.reference, c.candidate), noMatch);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
    }
    for (const cv::Mat& unusable : {cv::Mat(), corrupt}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(OpenCV::detectFaceCountWithImage(unusable), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load the image.\n");
        EXPECT_TRUE(OpenCV::facesIn(unusable).empty());
    }
}

TEST_F(FacePhotos, PortraitStretchedToASquareIsStillFoundAndMatched)
{
    cv::Mat tall;
    // Resized to 600x600; then 150 grey rows above and below make it 600 wide by 900 high
    // (cv::Size is width, height).
    cv::resize(portrait("006", "neutral"), tall, cv::Size(600, 600));
    cv::copyMakeBorder(tall, tall, 150, 150, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(128, 128, 128));
    ASSERT_EQ(tall.size(), cv::Size(600, 900));
    EXPECT_EQ(OpenCV::detectFaceCountWithImage(tall), 1);
    EXPECT_TRUE(OpenCV::matchFacesWithImage1(tall, portrait("006", "smiling"))["match"].get<bool>());
    EXPECT_EQ(OpenCV::facesIn(tall).size(), 1u);
}

TEST_F(FacePhotos, MatcherComparesFaceFinderCropsAndAnswersOnTheMainLoop)
{
    // The camera monitor's chain: the reference is the profile picture's first crop, the
    // candidate the crop of a frame.
    YuNetFaceFinder finder;
    const auto reference = finder.facesIn(portrait("001", "neutral"));
    ASSERT_EQ(reference.size(), 1u);
    test::ManualLoop loop;
    // The matcher gets its reference from this provider, which here always returns the one crop.
    FaceMatcher matcher(loop, [&] { return std::optional<Image>(reference[0]); });

    struct Case {
        std::string person;
        bool matches;
    };
    for (const Case& c : {Case{"001", true}, Case{"004", false}, Case{"006", false}}) {
        SCOPED_TRACE(c.person);
        const auto candidate = finder.facesIn(portrait(c.person, "smiling"));
        ASSERT_EQ(candidate.size(), 1u);
        int successes = 0;
        std::vector<std::string> failures;
        matcher.match(candidate[0], [&] { ++successes; }, [&](const AppError& e) { failures.push_back(e.what()); });
        // match() only queues the work; neither callback runs until the loop's pending tasks run.
        EXPECT_EQ(successes + failures.size(), 0u);
        // Stdout during the run is captured and dropped.
        testing::internal::CaptureStdout();
        loop.runPending();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(successes, c.matches ? 1 : 0);
        ASSERT_EQ(failures.size(), c.matches ? 0u : 1u);
        if (!c.matches) {
            // A mismatch fails with a message starting with this text; rfind at position 0 checks
            // the prefix.
            EXPECT_EQ(failures[0].rfind("Faces are not the same. Matching coof is 0.", 0), 0u) << failures[0];
        }
    }
}

TEST_F(FacePhotos, ReferenceEditedInPlaceIsComparedAfresh)
{
    // clone gives the test its own buffer to overwrite. Each match must read the current pixels
    // rather than reuse an earlier result for the same buffer.
    cv::Mat reference = portrait("005", "neutral").clone();
    const cv::Mat candidate = portrait("005", "smiling");
    EXPECT_TRUE(OpenCV::matchFacesWithImage1(reference, candidate)["match"].get<bool>());
    portrait("004", "neutral").copyTo(reference); // same buffer, another person
    EXPECT_FALSE(OpenCV::matchFacesWithImage1(reference, candidate)["match"].get<bool>());
    // A uniform grey picture has no face, so the reference now fails as image 1.
    reference.setTo(cv::Scalar::all(50));
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenCV::matchFacesWithImage1(reference, candidate), noMatch);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No face detected in image 1.\n");
}

TEST_F(FacePhotos, ReloadingReplacesThePairAndABrokenLoadLeavesNone)
{
    const cv::Mat face = portrait("004", "neutral");
    test::TempDir broken;
    // Both model files exist but hold no valid model, so loading fails.
    test::writeFile(broken / FaceModels::detectorFile, "garbage");
    test::writeFile(broken / FaceModels::resNetFile, "garbage");

    testing::internal::CaptureStderr();
    // A failed load leaves no models, although models were loaded before: detection gives -1 and
    // matching gives the no-match JSON.
    EXPECT_FALSE(FaceModels::load(broken.path()));
    EXPECT_EQ(OpenCV::detectFaceCountWithImage(face), -1);
    EXPECT_EQ(OpenCV::matchFacesWithImage1(face, face), noMatch);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Face models are not loaded."), std::string::npos) << err;

    // Reloading from the default place restores both models, and the threshold is again the ResNet
    // L2 one.
    ASSERT_TRUE(FaceModels::load());
    EXPECT_EQ(OpenCV::detectFaceCountWithImage(face), 1);
    EXPECT_EQ(OpenCV::distanceType(), 1);
    EXPECT_EQ(OpenCV::threshold(), OpenCV::resNetL2Threshold);
}

TEST_F(FacePhotos, FramesKeepTheirAspectDownToSmallFaces)
{
    // A face squeezed to a quarter of its width by stretching a panorama to a square is no
    // longer a face; detecting with the aspect kept finds it and matches it.
    cv::Mat panorama(320, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat face;
    cv::resize(portrait("005", "neutral"), face, cv::Size(320, 320));
    // A 320x320 face sits in a grey 1280x320 frame at x 480, so its box is known.
    face.copyTo(panorama(cv::Rect(480, 0, 320, 320)));
    // A webcam frame with the student far back: the face is about a tenth of the frame high.
    cv::Mat webcam(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::resize(portrait("005", "neutral"), face, cv::Size(120, 120));
    // A 120x120 face is pasted at (260,180) in a grey 640x480 frame.
    face.copyTo(webcam(cv::Rect(260, 180, 120, 120)));

    for (const auto& [name, frame, area] : {std::tuple{"panorama", panorama, cv::Rect(480, 0, 320, 320)},
                                            std::tuple{"small face", webcam, cv::Rect(260, 180, 120, 120)}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenCV::detectFaceCountWithImage(frame), 1);
        const auto crops = OpenCV::facesIn(frame);
        ASSERT_EQ(crops.size(), 1u);
        const FaceDetection found = OpenCV::detect(frame);
        ASSERT_EQ(found.count(), 1);
        // Each detection row starts with x, y, width and height as floats, and the box is rebuilt
        // from them.
        const cv::Rect box(cv::Point(int(found.faces.at<float>(0, 0)), int(found.faces.at<float>(0, 1))),
                           cv::Size(int(found.faces.at<float>(0, 2)), int(found.faces.at<float>(0, 3))));
        // More than nine tenths of the found box must lie inside the pasted face; e.g. a 100x100
        // box needs over 9000 of its pixels within area.
        EXPECT_GT((box & area).area(), box.area() * 9 / 10) << box;
        EXPECT_TRUE(OpenCV::matchFacesWithImage1(frame, portrait("005", "smiling"))["match"].get<bool>());
    }
}

TEST_F(FacePhotos, ATickComparesTheFaceItHasAlreadyFound)
{
    const cv::Mat two = photo("two_people_london_001_004.jpg");
    FaceDetection found = OpenCV::detect(two);
    ASSERT_EQ(found.count(), 2);
    // The first row is cloned because the row copies below overwrite row 0.
    const cv::Mat first = found.faces.row(0).clone();
    const bool firstIs001 = OpenCV::matchFacesWithDetection(portrait("001", "smiling"), found)["match"].get<bool>();
    // Matching with the kept detection gives the same JSON as matching the picture directly.
    EXPECT_EQ(OpenCV::matchFacesWithImage1(portrait("001", "smiling"), two), OpenCV::matchFacesWithDetection(portrait("001", "smiling"), found));

    // The rows handed over are the ones compared: with the other face first, the verdict turns.
    found.faces.row(1).copyTo(found.faces.row(0));
    first.copyTo(found.faces.row(1));
    EXPECT_NE(OpenCV::matchFacesWithDetection(portrait("001", "smiling"), found)["match"].get<bool>(), firstIs001);

    // Through the matcher, with the reference taken on the loop.
    test::ManualLoop loop;
    const auto reference = YuNetFaceFinder().facesIn(portrait("004", "neutral"));
    ASSERT_EQ(reference.size(), 1u);
    FaceMatcher matcher(loop, [&] { return std::optional<Image>(reference[0]); });
    int successes = 0, failures = 0;
    // After the swap, row 0 holds the face that was second. The reference here is person 004, so
    // it matches exactly when the original first face was 001.
    matcher.match(matcher.referenceCopy(), found, [&] { ++successes; }, [&](const AppError&) { ++failures; });
    testing::internal::CaptureStdout();
    loop.runPending();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(successes, firstIs001 ? 1 : 0);
    EXPECT_EQ(failures, firstIs001 ? 0 : 1);

    // A detection of a faceless frame fails as image 2.
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenCV::matchFacesWithDetection(portrait("004", "neutral"), OpenCV::detect(photo("no_face_fruits.jpg"))), noMatch);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No face detected in image 2.\n");
}

TEST_F(FacePhotos, TheFirstCropOfFacesInIsComparedAsFoundInItsPicture)
{
    // The camera monitor's tick: crops of the frame, then the first crop against the reference.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat face;
    cv::resize(portrait("001", "smiling"), face, cv::Size(360, 360));
    face.copyTo(frame(cv::Rect(140, 60, 360, 360)));
    const cv::Mat reference = portrait("001", "neutral");

    // The face is pasted at (140,60), 360x360, in a grey 640x480 frame.
    auto crops = OpenCV::facesIn(frame);
    ASSERT_EQ(crops.size(), 1u);
    const Json asFound = OpenCV::matchFacesWithDetection(reference, OpenCV::detect(frame));
    const Json detectedAgain = OpenCV::matchFacesWithImage1(reference, crops[0].clone()); // another buffer: not the crop handed out
    ASSERT_TRUE(asFound["match"].get<bool>());
    // The crop as handed out is compared as found in the frame, so its result differs from a fresh
    // detection in a copy of it.
    EXPECT_NE(asFound, detectedAgain);
    EXPECT_EQ(OpenCV::matchFacesWithImage1(reference, crops[0]), asFound);

    // The frame drawn on since does not change the face found; the crop drawn on is looked at afresh.
    crops = OpenCV::facesIn(frame);
    // Blanking the frame after cropping keeps the result as found, since the crop's detection is
    // what is compared, not the frame's pixels.
    frame.setTo(cv::Scalar::all(0));
    EXPECT_EQ(OpenCV::matchFacesWithImage1(reference, crops[0]), asFound);
    // Drawing on the crop itself makes it be looked at afresh, so it then equals matching a clone.
    crops[0](cv::Rect(0, 0, crops[0].cols, 4)).setTo(cv::Scalar::all(0));
    EXPECT_EQ(OpenCV::matchFacesWithImage1(reference, crops[0]), OpenCV::matchFacesWithImage1(reference, crops[0].clone()));

    // Only the first crop is: the second face of a picture is detected again in its crop.
    const cv::Mat two = photo("two_people_london_001_004.jpg");
    crops = OpenCV::facesIn(two);
    ASSERT_EQ(crops.size(), 2u);
    // The second crop is not taken as found: it matches just as its clone does.
    EXPECT_EQ(OpenCV::matchFacesWithImage1(reference, crops[1]), OpenCV::matchFacesWithImage1(reference, crops[1].clone()));
}

TEST_F(FacePhotos, BuiltThresholdKeepsFalseAcceptsWithinATenthOfAPercent)
{
    const auto calibration = FaceCalibration::measure(VEYLA_FACES_CALIBRATION_DIR);
    // The calibration set gives 136 comparisons, each with faces found.
    ASSERT_EQ(calibration.compared.size(), 136u);
    EXPECT_TRUE(calibration.faceless.empty());
    const auto errors = calibration.errorsAt(OpenCV::threshold());
    // False accepts times 1000 may be at most the number of different-people pairs, i.e. at most
    // 0.1 %; e.g. 2000 pairs allow 2.
    EXPECT_LE(errors.falseAccepts * 1000, calibration.differentPeople.size()) << errors.falseAccepts << " false accepts";
    EXPECT_EQ(errors.falseRejects, 0u);

    const auto photos = FaceCalibration::measure(photoFolder());
    // The test photographs give 8 comparisons and 3 left out, with no false accepts or rejects.
    EXPECT_EQ(photos.compared.size(), 8u);
    EXPECT_EQ(photos.leftOut.size(), 3u);
    EXPECT_EQ(photos.errorsAt(OpenCV::threshold()).falseAccepts, 0u);
    EXPECT_EQ(photos.errorsAt(OpenCV::threshold()).falseRejects, 0u);
}
