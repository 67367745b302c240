#pragma once

#include "model/FaceFinder.h"

namespace veyla {

// The face finder of the session record, the face-and-ID scan and the camera monitor: the
// native layer's YuNet detector on the whole picture, aspect ratio kept.
class YuNetFaceFinder final : public FaceFinder {
public:
    std::vector<Image> facesIn(const Image& image) override;
};

} // namespace veyla
