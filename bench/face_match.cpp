// The camera monitor's face work on a 640x480 webcam-like frame, one core: a tick (detection
// only), a compared tick (detection and the embedding of the face found, the reference's
// feature being kept) and its comparison alone, and the whole match of two new pictures.
// Run with --benchmark_repetitions=N for medians; VEYLA_TESTDATA names the folder holding faces/.
#include "face/FaceModels.h"
#include "face/OpenCV.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

cv::Mat photo(const std::string& name)
{
    const char* data = std::getenv("VEYLA_TESTDATA");
    const std::filesystem::path file = std::filesystem::path(data && *data ? data : VEYLA_SOURCE_DIR "/tests/data") / "faces" / name;
    cv::Mat picture = cv::imread(file.string());
    if (picture.empty()) {
        std::cerr << "bench_face_match: cannot read " << file << " (set VEYLA_TESTDATA to the folder holding faces/)\n";
        std::exit(1);
    }
    return picture;
}

// A portrait placed on a grey 640x480 canvas, as a webcam would frame a student.
cv::Mat frame(const std::string& name)
{
    cv::Mat picture;
    cv::resize(photo(name), picture, cv::Size(360, 360));
    cv::Mat canvas(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    picture.copyTo(canvas(cv::Rect(140, 60, 360, 360)));
    return canvas;
}

struct Setup {
    Setup()
    {
        cv::setNumThreads(1);
        if (!veyla::FaceModels::find() || !veyla::FaceModels::load()) {
            std::cerr << "bench_face_match: face models missing in " << veyla::FaceModels::directory() << " (run scripts/setup)\n";
            std::exit(1);
        }
        // The session record's reference: the first face of the profile picture.
        const auto faces = veyla::OpenCV::facesIn(photo("london_001_neutral.jpg"));
        if (faces.empty()) {
            std::cerr << "bench_face_match: no face in the reference picture\n";
            std::exit(1);
        }
        reference = faces[0];
        candidate = frame("london_001_smiling.jpg");
        other = frame("london_004_smiling.jpg");
        // A network is built and sized on its first run: keep that out of the timed loops.
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(veyla::OpenCV::matchFacesWithImage1(other, candidate));
    }
    cv::Mat reference, candidate, other;
};

Setup& setup()
{
    static Setup s;
    return s;
}

// Once a second for the whole exam: are there faces, and how many.
void BM_CameraTick(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        const veyla::FaceDetection found = veyla::OpenCV::detect(s.candidate);
        benchmark::DoNotOptimize(found.count());
    }
}

// The ticks that compare the one face found with the reference, from the tick's own detection.
void BM_ComparedTick(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        const veyla::FaceDetection found = veyla::OpenCV::detect(s.candidate);
        veyla::Json result = veyla::OpenCV::matchFacesWithDetection(s.reference, found);
        benchmark::DoNotOptimize(result);
    }
}

// The comparison alone, the tick's faces being found: the recognizer's share of a compared tick.
void BM_TickComparison(benchmark::State& state)
{
    auto& s = setup();
    const veyla::FaceDetection found = veyla::OpenCV::detect(s.candidate);
    for (auto _ : state) {
        veyla::Json result = veyla::OpenCV::matchFacesWithDetection(s.reference, found);
        benchmark::DoNotOptimize(result);
    }
}

// The camera monitor's compared tick as it calls the face layer: the crops of the frame, then
// the first crop against the reference (matched from the tick's detection, not detected again).
void BM_MonitorComparedTick(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        const auto crops = veyla::OpenCV::facesIn(s.candidate);
        veyla::Json result = veyla::OpenCV::matchFacesWithImage1(s.reference, crops.at(0));
        benchmark::DoNotOptimize(result);
    }
}

// Two pictures never seen before: both are detected and embedded.
void BM_WholeMatchNewPictures(benchmark::State& state)
{
    auto& s = setup();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip; // the reference alternates, so its kept feature is never reused
        veyla::Json result = veyla::OpenCV::matchFacesWithImage1(flip ? s.candidate : s.other, flip ? s.other : s.candidate);
        benchmark::DoNotOptimize(result);
    }
}

// The face finder on a frame: the tick's detection and the crops.
void BM_FacesIn(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        auto crops = veyla::OpenCV::facesIn(s.candidate);
        benchmark::DoNotOptimize(crops.size());
    }
}

} // namespace

BENCHMARK(BM_CameraTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComparedTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickComparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorComparedTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeMatchNewPictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacesIn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
