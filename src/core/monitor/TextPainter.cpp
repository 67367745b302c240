/*
 * Draws white text onto a BGR picture with one FreeType face, loaded on first use from the first
 * font path that opens. Each call locks the shared face, sets its size, then renders the text byte
 * by byte and blends each glyph towards white by its coverage. Every byte is looked up as its own
 * character code, so multi-byte characters are not joined.
 */
#include "monitor/TextPainter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace veyla {

namespace {

const char* const fontFiles[] = {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                                 "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};

// One FreeType face for the process; FreeType faces are not thread-safe, hence the lock.
struct Font {
    std::mutex mutex; // guards library and face
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    Font()
    {
        // If FreeType or both font files fail, face stays null and every draw returns false.
        if (FT_Init_FreeType(&library) != 0)
            return;
        for (const char* file : fontFiles)
            if (FT_New_Face(library, file, 0, &face) == 0)
                return;
        face = nullptr;
    }
    ~Font()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

Font& font()
{
    // A function-local static is built once on first use, even when threads race to it.
    static Font f;
    return f;
}

} // namespace

bool TextPainter::draw(cv::Mat& picture, const std::string& text, int x, int baseline, int points)
{
    auto& f = font();
    std::lock_guard lock(f.mutex);
    // The size is 26.6 fixed point at 72 dpi, so points equal pixels: 12 points is passed as 12*64
    // = 768.
    if (!f.face || picture.type() != CV_8UC3 || FT_Set_Char_Size(f.face, 0, points * 64, 72, 72) != 0)
        return false;
    int penX = x;
    for (unsigned char c : text) {
        // A byte without a glyph is skipped and the pen does not move.
        if (FT_Load_Char(f.face, c, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot g = f.face->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row) {
            // bitmap_top is the glyph's height above the baseline, so rows above the baseline get
            // smaller y.
            const int py = baseline - g->bitmap_top + static_cast<int>(row);
            if (py < 0 || py >= picture.rows)
                continue;
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const int px = penX + g->bitmap_left + static_cast<int>(col);
                if (px < 0 || px >= picture.cols)
                    continue;
                // pitch is the stored bytes per bitmap row and can exceed the width; coverage 1
                // gives white, and 0.5 over a channel of 100 gives 100*0.5+127.5 = 177.
                const float a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col] / 255.0f;
                auto& p = picture.at<cv::Vec3b>(py, px);
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<unsigned char>(p[k] * (1 - a) + 255 * a);
            }
        }
        // advance.x is 26.6 fixed point; shifting by 6 drops the fraction.
        penX += static_cast<int>(g->advance.x >> 6);
    }
    return true;
}

} // namespace veyla
