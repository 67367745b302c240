/*
 * Checks how BrandContent reads a file name from a Content-Disposition style header, takes the
 * name's extension and maps it to image, video or undetermined. Each row chains fileName,
 * extension and mediaOptionFor, so a change in one step shows up in the later checks of the same
 * row.
 */
#include "app/BrandContent.h"

#include <gtest/gtest.h>

using namespace veyla;
using Media = BrandContent::MediaOption;

TEST(BrandContentTest, FileNameExtensionAndKindFromTheHeader)
{
    struct Case {
        const char* header;
        const char* name;
        std::optional<std::string> extension;
        Media kind;
    };
    // The rows show the rules: parameter names match in any case and the name is lower-cased and
    // trimmed, quotes and backslash escapes are removed, filename* wins over filename, a .zip name
    // takes the part before .zip as its extension (only.zip gives only), a header without a name
    // gives the header itself, and a trailing dot gives an empty extension rather than none.
    const Case cases[] = {
        {"attachment; filename=intro.mp4.zip", "intro.mp4.zip", "mp4", Media::video},
        // Quoted names lose their quotes (the quotes once became part of the extension).
        {"attachment; filename=\"intro.mp4.zip\"", "intro.mp4.zip", "mp4", Media::video},
        {"Attachment; FileName=\"Logo.PNG\"; size=120", "logo.png", "png", Media::image},
        {"attachment; filename=\"a \\\"b\\\".jpeg\"", "a \"b\".jpeg", "jpeg", Media::image},
        {"attachment; filename=clip.MOV ; creation-date=x", "clip.mov", "mov", Media::video},
        {"attachment; filename=\"fallback.png\"; filename*=UTF-8''Caf%C3%A9.webp", "café.webp", "webp", Media::image},
        {"attachment; filename=intro", "intro", std::nullopt, Media::undetermined},
        {"attachment", "attachment", std::nullopt, Media::undetermined},
        {"attachment; filename=report.pdf", "report.pdf", "pdf", Media::undetermined},
        {"attachment; filename=only.zip", "only.zip", "only", Media::undetermined},
        {"attachment; filename=trailing.", "trailing.", "", Media::undetermined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string name = BrandContent::fileName(c.header);
        EXPECT_EQ(name, c.name);
        const auto ext = BrandContent::extension(name);
        EXPECT_EQ(ext, c.extension);
        // value_or("") passes a missing extension on as empty text, which maps to undetermined.
        EXPECT_EQ(BrandContent::mediaOptionFor(ext.value_or("")), c.kind);
    }
    // The full lists of extensions that must map to image and to video.
    for (const char* picture : {"jpg", "jpeg", "bmp", "gif", "png", "webp", "svg", "tiff", "heif"})
        EXPECT_EQ(BrandContent::mediaOptionFor(picture), Media::image) << picture;
    for (const char* video : {"mp4", "mov", "avi", "wmv", "flv", "mkv", "m4v", "mpg", "mts", "vob"})
        EXPECT_EQ(BrandContent::mediaOptionFor(video), Media::video) << video;
}
