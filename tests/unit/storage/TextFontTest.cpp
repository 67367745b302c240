#include "storage/TextFont.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace veyla;

namespace {

TEST(TextFont, ArialComesFromFontconfig)
{
    const auto file = TextFont::find("Arial");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(*file)) << *file;
    // fonts-liberation gives fontconfig its metric twin of Arial.
    EXPECT_NE(file->filename().string().find("LiberationSans"), std::string::npos) << *file;
    EXPECT_TRUE(TextFont::usable());
}

TEST(TextFont, TextIsMeasuredAndDrawnByCodePoint)
{
    // Accented letters share the advance of their base letter; byte by byte they would not.
    EXPECT_EQ(TextFont::measure("Zo\u00eb J\u00e9r\u00f4me", 20).width, TextFont::measure("Zoe Jerome", 20).width);
    EXPECT_GT(TextFont::measure("Zoe", 20).width, 0);
    EXPECT_GT(TextFont::measure("Zoe", 20).height, 0);
    EXPECT_EQ(TextFont::measure("", 20).width, 0);

    // Broken sequences become one replacement glyph each and never read past the text.
    for (const char* bad : {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xc0\xafz"}) {
        cv::Mat picture(40, 200, CV_8UC3, cv::Scalar::all(0));
        EXPECT_TRUE(TextFont::draw(picture, bad, 5, 30, 20)) << bad;
        EXPECT_GT(TextFont::measure(bad, 20).width, 0) << bad;
    }

    cv::Mat picture(40, 200, CV_8UC3, cv::Scalar::all(0));
    EXPECT_TRUE(TextFont::draw(picture, "\u0416\u00e9", 5, 30, 20));
    EXPECT_GT(cv::countNonZero(picture.reshape(1) > 128), 20);
    cv::Mat fourChannels(40, 200, CV_8UC4, cv::Scalar::all(0));
    EXPECT_FALSE(TextFont::draw(fourChannels, "x", 5, 30, 20));
}

} // namespace
