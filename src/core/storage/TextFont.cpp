/*
 * Measures and draws UTF-8 text with one FreeType face that fontconfig resolves for Arial. A
 * private Font singleton owns the FreeType library and face and is built on first use. Every
 * public call takes its mutex, sets the size, then walks the text with layout, which loads each
 * code point's glyph and moves a pen. measure sums the advances, and draw blends each rendered
 * glyph bitmap onto the picture.
 */
#include "storage/TextFont.h"

#include "model/Utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <mutex>
#include <vector>

namespace veyla {

namespace {

class Font {
public:
    static Font& shared()
    {
        // A function-local static, so it is built once on the first call from any thread and torn
        // down at exit.
        static Font font;
        return font;
    }

    std::mutex mutex; // guards the FreeType objects below

    bool usable() const { return face_ != nullptr; }

    // The size is in 26.6 fixed point at 72 dpi, so one point is one pixel: 12 points is 768
    // units, a 12-pixel em.
    bool setSize(int points) { return face_ && FT_Set_Char_Size(face_, 0, points * 64, 72, 72) == 0; }

    // Renders each code point in turn; `glyph` gets the slot with its pen position.
    template <class Visit>
    void layout(std::string_view text, bool render, Visit&& visit)
    {
        int pen = 0;
        for (const char32_t cp : codePoints(text)) {
            // A code point the face lacks gets index 0, the face's missing-glyph shape, which is
            // still drawn and advanced.
            const FT_UInt index = FT_Get_Char_Index(face_, cp);
            // A glyph that fails to load is skipped and does not move the pen.
            if (FT_Load_Glyph(face_, index, render ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0)
                continue;
            visit(face_->glyph, pen);
            // Advances are 26.6 fixed point; the shift drops the fraction, so an advance of 7.75
            // pixels (496) counts as 7.
            pen += static_cast<int>(face_->glyph->advance.x >> 6);
        }
    }

    FT_Face face() const { return face_; }

private:
    Font()
    {
        // When FreeType or the face fails, face_ stays null: usable() is false, measure returns
        // zeros and draw returns false.
        if (FT_Init_FreeType(&library_) != 0)
            return;
        const auto file = TextFont::find("Arial");
        if (!file || FT_New_Face(library_, file->c_str(), 0, &face_) != 0) {
            std::fprintf(stderr, "Cannot load a font for Arial%s%s\n", file ? ": " : "", file ? file->c_str() : "");
            face_ = nullptr;
        }
    }
    ~Font()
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

std::optional<std::filesystem::path> TextFont::find(const std::string& family)
{
    static std::mutex configMutex; // fontconfig's default configuration is set up once
    std::lock_guard lock(configMutex);
    if (!FcInit())
        return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern)
        return std::nullopt;
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::optional<std::filesystem::path> file;
    FcChar8* name = nullptr;
    // The file name belongs to match, so it is copied into a path before match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name)
        file = std::filesystem::path(reinterpret_cast<const char*>(name));
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

bool TextFont::usable()
{
    auto& font = Font::shared();
    std::lock_guard lock(font.mutex);
    return font.usable();
}

TextFont::Extent TextFont::measure(std::string_view text, int points)
{
    auto& font = Font::shared();
    std::lock_guard lock(font.mutex);
    Extent extent;
    if (!font.setSize(points))
        return extent;
    extent.height = static_cast<int>(font.face()->size->metrics.height >> 6);
    extent.ascender = static_cast<int>(font.face()->size->metrics.ascender >> 6);
    font.layout(text, false, [&](FT_GlyphSlot glyph, int) { extent.width += static_cast<int>(glyph->advance.x >> 6); });
    return extent;
}

bool TextFont::draw(cv::Mat& picture, std::string_view text, int x, int baseline, int points)
{
    auto& font = Font::shared();
    std::lock_guard lock(font.mutex);
    if (picture.type() != CV_8UC3 || !font.setSize(points))
        return false;
    font.layout(text, true, [&](FT_GlyphSlot glyph, int pen) {
        const FT_Bitmap& bitmap = glyph->bitmap;
        const int left = x + pen + glyph->bitmap_left;
        const int top = baseline - glyph->bitmap_top;
        // Each pixel is clipped on its own, so a glyph partly outside the picture still draws its
        // visible part.
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int y = top + static_cast<int>(row);
            if (y < 0 || y >= picture.rows)
                continue;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int px = left + static_cast<int>(col);
                if (px < 0 || px >= picture.cols)
                    continue;
                const float alpha = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col] / 255.0f;
                auto& pixel = picture.at<cv::Vec3b>(y, px);
                for (int k = 0; k < 3; ++k)
                    pixel[k] = cv::saturate_cast<uchar>(pixel[k] * (1 - alpha) + 255 * alpha);
            }
        }
    });
    return true;
}

} // namespace veyla
