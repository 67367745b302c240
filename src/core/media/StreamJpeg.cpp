/*
 * Encodes an OpenCV picture to JPEG in memory with libjpeg, using one quantization table built
 * from the MPEG-1 intra matrix for all components, and can write the result to a file atomically.
 * libjpeg errors go through a setjmp/longjmp error manager instead of the library's default exit,
 * so encodeStreamJpeg returns absent with the library's message. writeStreamJpeg only adds the
 * file write on top.
 */
#include "media/StreamJpeg.h"

#include "storage/AtomicFile.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace veyla::media {

namespace {

// ffmpeg's MJPEG encoder bakes its quantizer into the MPEG-1 default intra matrix:
// step = matrix * q / 8 for the AC coefficients, 8 for DC.
constexpr int kQuality = 10;
constexpr unsigned int kMpeg1IntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, //
    16, 16, 22, 24, 27, 29, 34, 37, //
    19, 22, 26, 27, 29, 34, 34, 38, //
    22, 22, 26, 27, 29, 34, 37, 40, //
    22, 26, 27, 29, 32, 35, 40, 48, //
    26, 27, 29, 32, 35, 40, 48, 58, //
    26, 27, 29, 34, 38, 46, 56, 69, //
    27, 29, 35, 38, 46, 56, 69, 83,
};

// base must stay the first member: libjpeg hands onError a pointer to it, and that pointer is cast
// back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    // Returns to the setjmp in encodeStreamJpeg with value 1. libjpeg's default handler would end
    // the process instead.
    std::longjmp(manager->jump, 1);
}

} // namespace

std::optional<std::vector<unsigned char>> encodeStreamJpeg(const cv::Mat& picture, std::string& error)
{
    J_COLOR_SPACE space;
    // The type is checked first; an empty default Mat has type CV_8UC1, so it still reaches the
    // emptiness check below.
    switch (picture.type()) {
    case CV_8UC1: space = JCS_GRAYSCALE; break;
    case CV_8UC3: space = JCS_EXT_BGR; break;
    case CV_8UC4: space = JCS_EXT_BGRA; break;
    default: error = "the picture has no 8-bit image data"; return std::nullopt;
    }
    if (picture.empty()) {
        error = "the picture has no image data";
        return std::nullopt;
    }
    unsigned int table[64];
    table[0] = kMpeg1IntraMatrix[0];
    // Integer division truncates: a matrix entry of 16 gives 16 * 10 / 8 = 20. Index 0 is the DC
    // step and keeps its matrix value.
    for (int i = 1; i < 64; ++i)
        table[i] = std::min(255u, kMpeg1IntraMatrix[i] * kQuality / 8);

    // Everything longjmp may skip lives outside the protected part.
    jpeg_compress_struct info{};
    ErrorManager manager{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::optional<std::vector<unsigned char>> result;
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = onError;
    if (setjmp(manager.jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(picture.cols);
        info.image_height = static_cast<JDIMENSION>(picture.rows);
        info.input_components = picture.channels();
        info.in_color_space = space;
        jpeg_set_defaults(&info);
        // This must follow jpeg_set_defaults, which fills in its own tables; scale 100 keeps the
        // entries as computed, and the loop points every component at slot 0.
        jpeg_add_quant_table(&info, 0, table, 100, FALSE);
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].quant_tbl_no = 0;
        info.optimize_coding = TRUE;
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // ptr() is taken per row, so the row stride is honored and views into larger Mats
            // work; libjpeg only reads the row despite the cast.
            JSAMPROW row = const_cast<JSAMPROW>(picture.ptr<unsigned char>(static_cast<int>(info.next_scanline)));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        result.emplace(buffer, buffer + size);
    } else {
        error = manager.message;
    }
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated the buffer with malloc; it is freed on both paths, after the success
    // path copied it into result.
    std::free(buffer);
    return result;
}

std::optional<std::string> writeStreamJpeg(const cv::Mat& picture, const std::filesystem::path& file)
{
    std::string error;
    const auto bytes = encodeStreamJpeg(picture, error);
    if (!bytes)
        return error;
    if (auto ec = writeFileAtomically(file, {reinterpret_cast<const char*>(bytes->data()), bytes->size()}))
        return ec.message();
    return std::nullopt;
}

} // namespace veyla::media
