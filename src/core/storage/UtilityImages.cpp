#include "storage/Utility.h"

#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <mutex>

namespace veyla {

namespace {

constexpr const char* fontFile = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
constexpr int fontPoints = 20;

cv::Mat backgroundPicture()
{
    const auto file = GlobalConstants::backgroundPicture();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return {};
    return cv::imread(file.string(), cv::IMREAD_COLOR);
}

// FreeType is not thread-safe per library: one library and face, used under one lock.
class TitleFont {
public:
    static TitleFont& shared()
    {
        static TitleFont font;
        return font;
    }
    std::mutex mutex; // guards the FreeType objects below

    bool usable() const { return face_ != nullptr; }

    struct Extent {
        int width = 0;
        int height = 0; // line height, as a text box is measured
        int ascender = 0;
    };
    Extent measure(const std::string& text)
    {
        Extent extent;
        extent.height = static_cast<int>(face_->size->metrics.height >> 6);
        extent.ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
        for (unsigned char c : text)
            if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0)
                extent.width += static_cast<int>(face_->glyph->advance.x >> 6);
        return extent;
    }
    // White text, blended by coverage, with its baseline at `baseline`.
    void draw(cv::Mat& image, const std::string& text, int x, int baseline)
    {
        for (unsigned char c : text) {
            if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot glyph = face_->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            const int left = x + glyph->bitmap_left;
            const int top = baseline - glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = top + static_cast<int>(row);
                if (y < 0 || y >= image.rows)
                    continue;
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const int px = left + static_cast<int>(col);
                    if (px < 0 || px >= image.cols)
                        continue;
                    const float alpha = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col] / 255.0f;
                    auto& pixel = image.at<cv::Vec3b>(y, px);
                    for (int k = 0; k < 3; ++k)
                        pixel[k] = cv::saturate_cast<uchar>(pixel[k] * (1 - alpha) + 255 * alpha);
                }
            }
            x += static_cast<int>(glyph->advance.x >> 6);
        }
    }

private:
    TitleFont()
    {
        if (FT_Init_FreeType(&library_) != 0)
            return;
        if (FT_New_Face(library_, fontFile, 0, &face_) != 0 || FT_Set_Char_Size(face_, 0, fontPoints * 64, 72, 72) != 0) {
            std::fprintf(stderr, "Cannot load the font %s\n", fontFile);
            if (face_)
                FT_Done_Face(face_);
            face_ = nullptr;
        }
    }
    ~TitleFont()
    {
        if (face_)
            FT_Done_Face(face_);
        if (library_)
            FT_Done_FreeType(library_);
    }
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

} // namespace

cv::Mat Utility::placeholderImage(int width, int height)
{
    cv::Mat background = backgroundPicture();
    if (width <= 0 || height <= 0)
        return background.empty() ? cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)) : background;
    if (background.empty())
        return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0));
    cv::Mat scaled;
    cv::resize(background, scaled, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    return scaled;
}

std::string Utility::titleLabel(int attempt, TitleKind kind)
{
    char number[32];
    std::snprintf(number, sizeof number, "%04d", attempt);
    return std::string(kind == TitleKind::camera ? "Face_cheat_" : "Program_cheat_") + number;
}

cv::Mat Utility::titleImage(int attempt, TitleKind kind, int width, int height, platform::Clock::WallTime now)
{
    cv::Mat image = placeholderImage(width, height);
    auto& font = TitleFont::shared();
    std::lock_guard lock(font.mutex);
    if (!font.usable())
        return image;
    const std::string time = DateFormatter("HH:mm:ss").string(now);
    const std::string label = titleLabel(attempt, kind);
    const auto first = font.measure(time);
    const auto second = font.measure(label);
    // Line 1's box is centred; line 2's box ends 4 points above it.
    const int firstTop = (image.rows - first.height) / 2;
    const int secondTop = firstTop - 4 - second.height;
    font.draw(image, time, (image.cols - first.width) / 2, firstTop + first.ascender);
    font.draw(image, label, (image.cols - second.width) / 2, secondTop + second.ascender);
    return image;
}

} // namespace veyla
