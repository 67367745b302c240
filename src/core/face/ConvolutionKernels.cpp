#include "face/ConvolutionKernels.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/core/version.hpp>

#include <dlfcn.h>

// Only OpenCV before 4.7 has the kernels measured; later ones choose among their own.
#define VEYLA_AVX2_CONVOLUTIONS (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR < 7)

namespace veyla {
namespace {

thread_local bool withoutAvx512 = false;

} // namespace
} // namespace veyla

#if VEYLA_AVX2_CONVOLUTIONS
namespace cv {

// Defined in the program, this takes the place of the library's own for every OpenCV
// library, whose calls go through the dynamic linker. Everything but the masked feature is
// asked of the library's definition, found next in the lookup order; should that not be
// found, OpenCV sees no optional feature and runs its plain (slower, still exact) code.
bool checkHardwareSupport(int feature)
{
    using Query = bool (*)(int);
    static const Query library = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "_ZN2cv20checkHardwareSupportEi"));
    if (feature == CV_CPU_AVX512_SKX && veyla::withoutAvx512)
        return false;
    return library && library(feature);
}

} // namespace cv
#endif

namespace veyla {

Avx2Convolutions::Avx2Convolutions() : previous_(withoutAvx512) { withoutAvx512 = true; }

Avx2Convolutions::~Avx2Convolutions() { withoutAvx512 = previous_; }

bool Avx2Convolutions::inEffect()
{
#if VEYLA_AVX2_CONVOLUTIONS
    using Query = bool (*)(int);
    return reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "_ZN2cv20checkHardwareSupportEi")) == &cv::checkHardwareSupport;
#else
    return false;
#endif
}

} // namespace veyla
