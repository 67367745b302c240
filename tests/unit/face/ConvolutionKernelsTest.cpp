/*
 * Tests Avx2Convolutions, a scoped guard that makes OpenCV's hardware query answer no for one
 * AVX-512 feature. The first test ties whether the guard takes effect to the OpenCV version the
 * program is built against. The second checks that nested guards hold, that other features keep
 * their real answers, and that other threads, and the time after the guard ends, see the real
 * machine.
 */
#include "face/ConvolutionKernels.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/version.hpp>

#include <thread>

using namespace veyla;

TEST(Avx2Convolutions, OpenCvAsksTheProgramsFeatureQueryBeforeItsOwn)
{
    // With an OpenCV whose kernels were measured, its libraries must reach the program's
    // query, or the recognizer silently keeps the slower kernel.
    EXPECT_EQ(Avx2Convolutions::inEffect(), CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR < 7);
}

TEST(Avx2Convolutions, HidesOnlyAvx512AndOnlyOnItsThreadWhileItLives)
{
    if (!Avx2Convolutions::inEffect())
        GTEST_SKIP() << "this OpenCV chooses its own kernels";
    // Index 5 is the feature the guard hides. Indices 0 to 4, including AVX_512F, must keep their
    // earlier answers while a guard lives.
    const int features[] = {CV_CPU_SSE2, CV_CPU_AVX, CV_CPU_FMA3, CV_CPU_AVX2, CV_CPU_AVX_512F, CV_CPU_AVX512_SKX};
    bool before[std::size(features)];
    for (size_t i = 0; i < std::size(features); ++i)
        before[i] = cv::checkHardwareSupport(features[i]);
    EXPECT_TRUE(before[0]) << "every x86-64 has SSE2: the library's own answers are not reached";

    {
        const Avx2Convolutions outer;
        {
            const Avx2Convolutions inner;
            EXPECT_FALSE(cv::checkHardwareSupport(CV_CPU_AVX512_SKX));
        }
        EXPECT_FALSE(cv::checkHardwareSupport(CV_CPU_AVX512_SKX)) << "the outer guard still lives";
        for (size_t i = 0; i + 1 < std::size(features); ++i)
            EXPECT_EQ(cv::checkHardwareSupport(features[i]), before[i]) << cv::getHardwareFeatureName(features[i]);
        // Starts out opposite to the expected value, so the check fails if the thread never writes
        // it.
        bool elsewhere = !before[5];
        std::thread([&] { elsewhere = cv::checkHardwareSupport(CV_CPU_AVX512_SKX); }).join();
        EXPECT_EQ(elsewhere, before[5]) << "another thread sees the machine as it is";
    }
    EXPECT_EQ(cv::checkHardwareSupport(CV_CPU_AVX512_SKX), before[5]);
}
