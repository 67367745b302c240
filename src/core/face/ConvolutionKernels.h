#pragma once

namespace veyla {

// OpenCV 4.6 chooses its convolution kernel on every run by asking cv::checkHardwareSupport.
// On the AVX-512 machine measured, its AVX2 kernel runs the dlib ResNet recognizer about a
// fifth faster than its AVX-512 one (9.5 against 12 ms a face, one thread), with distances
// equal to 1e-6. While an Avx2Convolutions lives, that question answers "no AVX-512" on its
// thread only; everything else OpenCV asks, and every other thread, gets the true answer.
class Avx2Convolutions {
public:
    Avx2Convolutions();
    ~Avx2Convolutions();
    Avx2Convolutions(const Avx2Convolutions&) = delete;
    Avx2Convolutions& operator=(const Avx2Convolutions&) = delete;

    // Whether OpenCV's libraries ask this program's feature query (the dynamic linker binds
    // their calls to it); false with an OpenCV whose kernels were not measured, where the
    // guard changes nothing.
    static bool inEffect();

private:
    bool previous_;
};

} // namespace veyla
