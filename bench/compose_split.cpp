// Time to compose one 180-second evidence split (44 camera frames 900 pixels wide behind the
// episode's title picture) into its H.264 video with the real ffmpeg, and the real-time factor
// (seconds of split covered per second of composing).
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "platform/EventLoop.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace veyla;

// Writes the title picture TIME_STAMP.jpg and count frames of 900x506; numbering starts at 25, so
// 44 frames are img25.jpg to img68.jpg.
static void writeFrames(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    cv::Mat title(506, 900, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::putText(title, "Face_cheat_0001", {300, 260}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {255, 255, 255}, 2);
    cv::imwrite((folder / "TIME_STAMP.jpg").string(), title);
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(506, 900, CV_8UC3);
        // randu draws each channel from 30 up to, but not including, 42.
        cv::randu(frame, cv::Scalar::all(30), cv::Scalar::all(42)); // a little sensor noise, as a camera gives
        // The block moves 12 px right per frame: frame 0 starts at x=100 and frame 43 at x=616,
        // its right edge at 836, inside the 900 px width.
        cv::rectangle(frame, cv::Rect(100 + i * 12, 120, 220, 260), cv::Scalar(170, 180, 210), cv::FILLED);
        cv::imwrite((folder / ("img" + std::to_string(25 + i) + ".jpg")).string(), frame);
    }
}

static void BM_ComposeSplit(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const auto executable = FFMPEG::findExecutable();
    if (!executable) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    // A per-PID folder, so two runs at once do not delete each other's frames.
    const fs::path root = fs::temp_directory_path() / ("veyla-bench-compose-" + std::to_string(::getpid()));
    platform::EventLoop loop;
    ChildProcessRunner runner(loop);
    double seconds = 0;
    // ffmpeg's own CPU time, which a loaded machine does not inflate the way it does wall time.
    auto childCpu = [] {
        rusage usage{};
        // RUSAGE_CHILDREN counts only children that have ended and been waited for.
        getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // Baseline, so that only the ffmpeg runs of this benchmark are counted.
    const double cpuBefore = childCpu();
    for (auto _ : state) {
        // Writing the frames happens with the timer paused.
        state.PauseTiming();
        fs::remove_all(root);
        const fs::path folder = root / "Face_cheat_42_1";
        writeFrames(folder, frames);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        bool done = false, ok = false;
        // ffmpeg runs as a child on the loop; the callback gets the output path, or nothing when
        // composing failed.
        FFMPEG::make({loop, runner, executable, {}}, folder)->videoFromFrames([&](std::optional<fs::path> out) {
            done = true;
            ok = out.has_value();
        });
        // If five minutes pass without the callback, ok stays false and the benchmark stops with
        // an error.
        loop.runUntil([&] { return done; }, std::chrono::minutes(5));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!ok) {
            state.SkipWithError("composition failed");
            break;
        }
    }
    fs::remove_all(root);
    // The maximum with 1 keeps the division away from zero.
    const double perSplit = seconds / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["seconds_per_split"] = perSplit;
    // Example: 18 s to compose a 180 s split gives a real-time factor of 10.
    state.counters["real_time_factor"] = perSplit > 0 ? 180.0 / perSplit : 0;
    state.counters["ffmpeg_cpu_seconds_per_split"] =
        (childCpu() - cpuBefore) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
// Wall time is the measure, since the work happens in a child process; five fixed iterations.
BENCHMARK(BM_ComposeSplit)->Arg(44)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
