/*
 * Turns the pairing text into a QR module grid: latin1 narrows UTF-8 to single bytes, and encode
 * hands those bytes to libqrencode and copies each module into a flat row-major vector.
 */
#include "checks/PairingCode.h"

#include <qrencode.h>

namespace veyla {

std::optional<std::string> PairingCode::latin1(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

PairingCode::Matrix PairingCode::encode(const std::string& utf8)
{
    // A text outside Latin-1 falls back to empty bytes, so it still yields the code of an empty
    // message.
    const std::string bytes = latin1(utf8).value_or(std::string());
    QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M);
    Matrix matrix;
    if (!code)
        return matrix;
    matrix.width = code->width;
    matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
    for (std::size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return matrix;
}

} // namespace veyla
