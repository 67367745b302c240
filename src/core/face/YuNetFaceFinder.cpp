/*
 * Hands face finding for the whole picture to the native OpenCV layer.
 */
#include "face/YuNetFaceFinder.h"

#include "face/OpenCV.h"

namespace veyla {

std::vector<Image> YuNetFaceFinder::facesIn(const Image& image) { return OpenCV::facesIn(image); }

} // namespace veyla
