#pragma once

#include "model/Image.h"

#include <vector>

namespace veyla {

// Finds the faces of a picture; the session record uses it to derive the face picture
// from the profile picture without depending on the face engine itself.
class FaceFinder {
public:
    virtual ~FaceFinder() = default;
    // Crops of every face found, best first; empty when there is none.
    virtual std::vector<Image> facesIn(const Image& image) = 0;
};

} // namespace veyla
