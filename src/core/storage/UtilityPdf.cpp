/*
 * Turns a folder of picture files into a multi-page PDF with libharu. Visible entries are sorted
 * by path, and each one OpenCV can decode becomes a page, which fixes the page order. JPEG bytes
 * are embedded as they are, and anything else is re-encoded to JPEG first. The document is saved
 * to a hidden sibling file and renamed onto the destination, so the destination only ever appears
 * complete. Errors in listing, page creation or saving surface as AppError, while unreadable
 * pictures are skipped.
 */
#include "storage/Utility.h"

#include "model/AppError.h"

#include <hpdf.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace veyla {

namespace fs = std::filesystem;

namespace {

// libharu reports errors through a handler; this one only records them so that a picture
// it cannot embed is re-encoded instead of failing the document.
void recordError(HPDF_STATUS error, HPDF_STATUS, void* data)
{
    *static_cast<HPDF_STATUS*>(data) = error;
}

using Document = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)>;

// PDF viewers refuse pages beyond 14400 points; a larger picture is shown scaled down.
constexpr float maxPagePoints = 14400.0f;

} // namespace

int Utility::writePDF(const fs::path& folder, const fs::path& destination)
{
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind('.', 0) != 0)
            entries.push_back(it->path());
    if (error)
        throw AppError::custom(error.message());
    // Paths compare lexically, so "page10" sorts before "page2"; page order follows the file
    // names.
    std::sort(entries.begin(), entries.end());

    HPDF_STATUS lastError = HPDF_OK;
    // The unique_ptr frees the document on every return and throw; lastError is the slot
    // recordError writes to.
    Document pdf(HPDF_New(recordError, &lastError), &HPDF_Free);
    if (!pdf)
        throw AppError::custom("Cannot make a PDF document");
    int pages = 0;
    for (const auto& entry : entries) {
        if (!fs::is_regular_file(entry, error))
            continue;
        std::ifstream in(entry, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cv::Mat decoded;
        try {
            decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
        }
        if (decoded.empty())
            continue; // not a picture
        HPDF_Image image = nullptr;
        // Only the two-byte JPEG start marker is checked; libharu itself rejects a file that
        // merely begins like one, and the fallback below then applies.
        const bool isJpeg = bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8;
        if (isJpeg)
            image = HPDF_LoadJpegImageFromMem(pdf.get(), bytes.data(), static_cast<HPDF_UINT>(bytes.size()));
        if (!image) {
            // Clears the error left by a failed load so the document keeps accepting calls.
            HPDF_ResetError(pdf.get());
            std::vector<unsigned char> jpeg;
            // Re-encodes the decoded pixels at quality 95; a picture that cannot be encoded is
            // skipped.
            if (!cv::imencode(".jpg", decoded, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}))
                continue;
            image = HPDF_LoadJpegImageFromMem(pdf.get(), jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
        }
        if (!image) {
            HPDF_ResetError(pdf.get());
            continue;
        }
        const float width = static_cast<float>(HPDF_Image_GetWidth(image));
        const float height = static_cast<float>(HPDF_Image_GetHeight(image));
        // One pixel becomes one point. Example: 20000x10000 scales by 0.72 to a 14400x7200 page,
        // while 3000x2000 keeps scale 1.
        const float scale = std::min(1.0f, maxPagePoints / std::max(width, height));
        HPDF_Page page = HPDF_AddPage(pdf.get());
        if (!page)
            throw AppError::custom("Cannot add a PDF page");
        HPDF_Page_SetWidth(page, width * scale);
        HPDF_Page_SetHeight(page, height * scale);
        HPDF_Page_DrawImage(page, image, 0, 0, width * scale, height * scale);
        ++pages;
    }
    // With no usable picture nothing is saved and the destination is left untouched.
    if (pages == 0)
        return 0;
    const fs::path temp = destination.parent_path() / ("." + destination.filename().string() + ".part");
    if (HPDF_SaveToFile(pdf.get(), temp.c_str()) != HPDF_OK) {
        fs::remove(temp, error);
        throw AppError::custom("Cannot write " + destination.string());
    }
    // Writing beside the destination keeps the rename inside one folder, so it replaces the target
    // in a single step.
    fs::rename(temp, destination, error);
    if (error) {
        fs::remove(temp, error);
        throw AppError::custom("Cannot write " + destination.string() + ": " + error.message());
    }
    return pages;
}

} // namespace veyla
