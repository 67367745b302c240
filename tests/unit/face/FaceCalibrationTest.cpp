/*
 * Tests FaceCalibration. personOf takes the person id from a calibration image's file name.
 * errorsAt counts false accepts among different-people pairs and false rejects among same-person
 * pairs at a given threshold. NaN stands for a failed comparison and is never accepted, and
 * higherIsCloser switches from accepting distances at or below the threshold to accepting
 * similarities at or above it.
 */
#include "face/FaceCalibration.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veyla;

TEST(FaceCalibration, PersonIsTheOneNumberOfTheFileName)
{
    // A name with exactly one run of digits gives that run as written, leading zeros kept. Two
    // runs, as in cal_2_b3, or no digits at all, give no person.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"cal_002_neutral.jpg", "002"}, {"london_117_smiling.png", "117"}, {"7.jpg", "7"},
        {"two_people_london_001_004.jpg", std::nullopt}, {"no_face_fruits.jpg", std::nullopt}, {"cal_2_b3.jpg", std::nullopt},
    };
    for (const auto& [name, person] : cases)
        EXPECT_EQ(FaceCalibration::personOf(name), person) << name;
}

TEST(FaceCalibration, ErrorsPerThresholdFollowTheDistanceTypeAndFailuresNeverMatch)
{
    const double failed = std::numeric_limits<double>::quiet_NaN();
    FaceCalibration c;
    c.samePerson = {{"a1", "a2", 0.30}, {"b1", "b2", 0.45}, {"c1", "c2", failed}};
    c.differentPeople = {{"a1", "b1", 0.44}, {"a1", "c1", 0.70}, {"b2", "c2", failed}, {"a2", "b2", -1.0}};

    struct Case {
        double threshold;
        size_t falseAccepts, falseRejects;
    };
    // Worked at 0.44: same-person 0.30 is accepted, while 0.45 and NaN are rejected, giving 2.
    // Different-people 0.44 is accepted, and 0.70, NaN and -1.0 are not, giving 1, so -1.0 is
    // treated as a failure rather than a very close distance.
    for (const Case& k : {Case{0.29, 0, 3}, Case{0.44, 1, 2}, Case{0.45, 1, 1}, Case{0.70, 2, 1}}) {
        const auto e = c.errorsAt(k.threshold);
        EXPECT_EQ(e.falseAccepts, k.falseAccepts) << k.threshold;
        EXPECT_EQ(e.falseRejects, k.falseRejects) << k.threshold;
    }
    // The failed same-person pair counts as the worst one.
    EXPECT_EQ(c.worstSamePerson()->first, "c1");
    EXPECT_EQ(c.closestDifferentPeople()->score, 0.44);

    c.higherIsCloser = true; // cosine similarity: a score at or above the threshold is accepted
    // Worked at 0.44 as similarity: different-people 0.44 and 0.70 are accepted, giving 2.
    // Same-person 0.30 and NaN are rejected, giving 2.
    EXPECT_EQ(c.errorsAt(0.44).falseAccepts, 2u);
    EXPECT_EQ(c.errorsAt(0.44).falseRejects, 2u);
    EXPECT_EQ(c.closestDifferentPeople()->score, 0.70);
}
