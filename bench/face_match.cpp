// Per 640x480 camera frame on one core: detection, alignment+embedding of one face, and the
// whole match of two one-face frames. Run with --benchmark_repetitions=N for medians.
#include "face/FaceDetector.h"
#include "face/FaceModels.h"
#include "face/FaceRecognizer.h"
#include "face/OpenCV.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

// A portrait placed on a grey 640x480 canvas, as a webcam would frame a student.
cv::Mat frame(const std::string& photo)
{
    const char* data = std::getenv("VEYLA_TESTDATA");
    const std::filesystem::path file = std::filesystem::path(data ? data : VEYLA_SOURCE_DIR "/tests/data") / "faces" / photo;
    cv::Mat picture = cv::imread(file.string());
    if (picture.empty()) {
        std::cerr << "bench_face_match: cannot read " << file << " (set VEYLA_TESTDATA)\n";
        std::exit(1);
    }
    cv::resize(picture, picture, cv::Size(360, 360));
    cv::Mat canvas(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    picture.copyTo(canvas(cv::Rect(140, 60, 360, 360)));
    return canvas;
}

struct Setup {
    Setup()
    {
        cv::setNumThreads(1);
        const auto paths = veyla::FaceModels::find();
        if (!paths || !veyla::OpenCV::loadModelsWithYunetModelPath(paths->detector.string(), paths->recognizer.string())) {
            std::cerr << "bench_face_match: face models missing in " << veyla::FaceModels::directory() << " (run scripts/setup)\n";
            std::exit(1);
        }
        detector = std::make_unique<veyla::FaceDetector>(paths->detector.string(), cv::Size(320, 320));
        recognizer = veyla::FaceRecognizer::create(paths->recognizer.string());
        reference = frame("london_001_neutral.jpg");
        candidate = frame("london_001_smiling.jpg");
    }
    std::unique_ptr<veyla::FaceDetector> detector;
    std::unique_ptr<veyla::FaceRecognizer> recognizer;
    cv::Mat reference, candidate;
};

Setup& setup()
{
    static Setup s;
    return s;
}

cv::Mat stretched(const cv::Mat& m)
{
    cv::Mat out;
    cv::resize(m, out, cv::Size(320, 320), 0, 0, cv::INTER_LINEAR);
    return out;
}

void BM_Detection(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        cv::Mat faces = s.detector->detect(stretched(s.candidate));
        benchmark::DoNotOptimize(faces.rows);
    }
}

void BM_AlignmentEmbedding(benchmark::State& state)
{
    auto& s = setup();
    const cv::Mat image = stretched(s.candidate);
    const cv::Mat faces = s.detector->detect(image);
    if (faces.rows == 0) {
        state.SkipWithError("no face in the frame");
        return;
    }
    for (auto _ : state) {
        cv::Mat feature = s.recognizer->feature(image, faces.row(0));
        benchmark::DoNotOptimize(feature.data);
    }
}

// The camera monitor's case: the same reference face against each new frame.
void BM_WholeMatch(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        veyla::Json result = veyla::OpenCV::matchFacesWithImage1(s.reference, s.candidate);
        benchmark::DoNotOptimize(result);
    }
}

// Both faces detected and embedded: the reference alternates, so its feature is never reused.
void BM_WholeMatchNewReference(benchmark::State& state)
{
    auto& s = setup();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        veyla::Json result = veyla::OpenCV::matchFacesWithImage1(flip ? s.reference : s.candidate, flip ? s.candidate : s.reference);
        benchmark::DoNotOptimize(result);
    }
}

void BM_FacesIn(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        auto crops = veyla::OpenCV::facesIn(s.candidate);
        benchmark::DoNotOptimize(crops.size());
    }
}

} // namespace

BENCHMARK(BM_Detection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignmentEmbedding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeMatchNewReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacesIn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
