/*
 * Tests FaceMatcher, which compares a candidate face with a reference through an injected Compare
 * function that returns Json with score and match. The reference comes either from a callable or
 * from a Response record. match runs the comparison at once on the calling thread, but success or
 * failure, along with a printed Success or Failure line, arrives only when the main loop runs. A
 * missing reference fails immediately without comparing or posting anything. referenceCopy takes a
 * separate copy so that another thread can compare it after the record has changed.
 */
#include "ManualLoop.h"
#include "face/FaceMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace veyla;

namespace {

struct Outcome {
    int successes = 0;
    std::vector<std::string> failures;
};

// The fake compare keeps each pair it is given, so tests can check which images reached it, and
// always returns the same fixed answer.
FaceMatcher::Compare answering(Json answer, std::vector<std::pair<Image, Image>>* calls)
{
    return [answer, calls](const Image& reference, const Image& candidate) {
        calls->emplace_back(reference, candidate);
        return answer;
    };
}

} // namespace

TEST(FaceMatcher, MissingReferenceFailsAtOnceWithoutComparing)
{
    test::ManualLoop loop;
    std::vector<std::pair<Image, Image>> calls;
    FaceMatcher matcher(loop, [] { return std::optional<Image>(); }, answering({{"score", 0.2}, {"match", true}}, &calls));
    Outcome outcome;
    matcher.match(Image(4, 4, CV_8UC3), [&] { ++outcome.successes; }, [&](const AppError& e) { outcome.failures.push_back(e.what()); });

    EXPECT_EQ(outcome.failures, std::vector<std::string>{"Profile image not found!"});
    EXPECT_TRUE(calls.empty());
    // Nothing was posted, so the failure was delivered synchronously.
    EXPECT_EQ(loop.runPending(), 0);
    EXPECT_EQ(outcome.successes, 0);
}

TEST(FaceMatcher, VerdictArrivesOnTheMainLoopWithItsTexts)
{
    struct Case {
        Json answer;
        int successes;
        std::vector<std::string> failures;
        std::string printed;
    };
    // The score is printed in its shortest round-trip form. An answer with no score, a score of
    // -1.0 or a non-numeric score is a mismatch reported as -1.0, even when match says true.
    const std::vector<Case> cases{
        {{{"score", 0.4127}, {"match", true}}, 1, {}, "Success: Faces match. Similarity: 0.4127\n"},
        {{{"score", -1.0}, {"match", false}}, 0, {"Faces are not the same. Matching coof is -1.0"},
         "Failure: Faces are not the same. Matching coof is -1.0\n"},
        {{{"score", 0.83}, {"match", false}}, 0, {"Faces are not the same. Matching coof is 0.83"},
         "Failure: Faces are not the same. Matching coof is 0.83\n"},
        // A malformed or failed answer is a mismatch, never a success, whatever its verdict says.
        {Json::object(), 0, {"Faces are not the same. Matching coof is -1.0"}, "Failure: Faces are not the same. Matching coof is -1.0\n"},
        {{{"match", true}}, 0, {"Faces are not the same. Matching coof is -1.0"}, "Failure: Faces are not the same. Matching coof is -1.0\n"},
        {{{"score", -1.0}, {"match", true}}, 0, {"Faces are not the same. Matching coof is -1.0"},
         "Failure: Faces are not the same. Matching coof is -1.0\n"},
        {{{"score", "0.2"}, {"match", true}}, 0, {"Faces are not the same. Matching coof is -1.0"},
         "Failure: Faces are not the same. Matching coof is -1.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        test::ManualLoop loop;
        std::vector<std::pair<Image, Image>> calls;
        const Image reference(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
        const Image candidate(3, 3, CV_8UC3, cv::Scalar(4, 5, 6));
        FaceMatcher matcher(loop, [&] { return std::optional<Image>(reference); }, answering(c.answer, &calls));
        Outcome outcome;
        matcher.match(candidate, [&] { ++outcome.successes; }, [&](const AppError& e) { outcome.failures.push_back(e.what()); });

        ASSERT_EQ(calls.size(), 1u);
        // The comparison receives the very pixel buffers passed in, not copies.
        EXPECT_EQ(calls[0].first.data, reference.data);
        EXPECT_EQ(calls[0].second.data, candidate.data);
        // The comparison has already run here, but neither callback has fired.
        EXPECT_EQ(outcome.successes + int(outcome.failures.size()), 0) << "delivered before the main loop ran";

        testing::internal::CaptureStdout();
        loop.runPending();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(outcome.successes, c.successes);
        EXPECT_EQ(outcome.failures, c.failures);
    }
}

TEST(FaceMatcher, ReferenceCopyTakenOnTheLoopIsWhatAnotherThreadCompares)
{
    test::ManualLoop loop;
    Response response;
    response.faceImage = Image(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<std::pair<Image, Image>> calls;
    FaceMatcher matcher(loop, response, answering({{"score", 0.2}, {"match", true}}, &calls));

    const std::optional<Image> reference = matcher.referenceCopy();
    ASSERT_TRUE(reference);
    // The copy has its own buffer, so later writes to the record cannot reach it.
    EXPECT_NE(reference->data, response.faceImage->data);
    // The loop moves on: the record's face is written over in place, then replaced.
    response.faceImage->setTo(cv::Scalar(99, 99, 99));
    response.faceImage = Image(8, 8, CV_8UC3, cv::Scalar(1, 1, 1));

    int successes = 0;
    // The overload that takes an explicit reference is called off the loop thread with an empty
    // failure callback. Its result still arrives only through the loop run below.
    std::thread worker([&] { matcher.match(reference, Image(3, 3, CV_8UC3), [&] { ++successes; }, {}); });
    worker.join();
    loop.runPending();
    ASSERT_EQ(calls.size(), 1u);
    // The comparison saw the copy's original 4 by 4 size and its original pixels, untouched by the
    // later changes to the record.
    EXPECT_EQ(calls[0].first.size(), cv::Size(4, 4));
    EXPECT_EQ(calls[0].first.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(successes, 1);

    // Without a reference the failure comes at once, as with the record's own form.
    std::vector<std::string> failures;
    matcher.match(std::optional<Image>(), Image(3, 3, CV_8UC3), {}, [&](const AppError& e) { failures.push_back(e.what()); });
    EXPECT_EQ(failures, std::vector<std::string>{"Profile image not found!"});
    response.faceImage.reset();
    EXPECT_FALSE(matcher.referenceCopy());
}

TEST(FaceMatcher, ScoreTextIsShortestRoundTripWithAFraction)
{
    // Whole values keep one decimal place, as with 1 giving "1.0". 0.1 + 0.2 shows every digit
    // needed to read back the same double.
    const std::vector<std::pair<double, std::string>> cases{
        {-1.0, "-1.0"}, {0.0, "0.0"}, {1.0, "1.0"}, {0.4127, "0.4127"}, {0.1 + 0.2, "0.30000000000000004"}, {12.5, "12.5"},
    };
    for (const auto& [score, text] : cases)
        EXPECT_EQ(FaceMatcher::scoreText(score), text);
}
