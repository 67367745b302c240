// A whole proctored exam for a minute or more: file-fed camera at 640x480 and 15 fps, an Xvfb
// screen of 1280x800 under openbox, a microphone hearing a tone through PulseAudio, the
// program loop, all against veyla-devserver. Reports the client's CPU share of one core and
// its peak RSS, and those of its children (ffmpeg) separately.
//   bench_proctoring [seconds]      (default and minimum 60)
#include "DevServer.h"
#include "HelperProcess.h"
#include "TempDir.h"

#include "Proctoring.h"
#include "platform/EventLoop.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace veyla;
using namespace veyla::test;
namespace fs = std::filesystem;

namespace {

// User plus system time, whole seconds plus microseconds: 1 s 500000 µs user and 0 s 250000 µs
// system give 1.75 s.
double cpuSeconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A snapshot of this process's CPU and peak RSS, of its waited-for children, and of the moment it
// was taken.
struct Usage {
    rusage self{}, children{};
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    Usage()
    {
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
    }
};

// The resident set now, in MB.
double residentMB()
{
    // statm's first two fields are total and resident size, both in pages.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // If the two numbers cannot be read, the reading is 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // Pages times page size: 25600 resident pages of 4096 bytes give 100 MB.
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so bad input and anything under 60, such as 30,
    // become 60.
    const int seconds = std::max(60, argc > 1 ? std::atoi(argv[1]) : 60);
    XDisplay display(1280, 800, true);
    if (!display.ready()) {
        std::cerr << "bench_proctoring: Xvfb did not start\n";
        return 1;
    }
    TempDir tmp;
    const fs::path video = tmp / "student.mp4", tone = tmp / "tone.wav";
    const fs::path face = fs::path(VEYLA_SOURCE_DIR) / "tests" / "data" / "faces" / "london_001_neutral.jpg";
    // ffmpeg loops the face photo into a 4 s, 15 fps video, scaled to fit within 640x480 and
    // padded to centre it, in yuv420p.
    if (HelperProcess::run({"ffmpeg", "-v", "error", "-loop", "1", "-i", face.string(), "-t", "4", "-r", "15", "-vf",
                            "scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2", "-pix_fmt", "yuv420p",
                            video.string()}) != 0) {
        std::cerr << "bench_proctoring: ffmpeg could not make the camera video\n";
        return 1;
    }
    // Optional, so the daemon can be dropped when sound cannot be set up.
    std::optional<PulseDaemon> pulse;
    pulse.emplace();
    std::optional<HelperProcess> player;
    if (pulse->ready() &&
        HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", tone.string(), "synth", std::to_string(seconds + 60), "sine", "440", "vol", "0.3"}) == 0) {
        // Set before the player and the exam start, so both use this daemon.
        setenv("PULSE_SERVER", pulse->server().c_str(), 1);
        player.emplace(pulse->play(tone));
    } else {
        std::cerr << "bench_proctoring: no PulseAudio, the microphone is left out\n";
        // Without sound, PULSE_SERVER is never set and the exam runs with no tone playing.
        pulse.reset();
    }

    DevServerOptions serverOptions;
    // The dev server offers one trial event whose code matches the event given to the exam below.
    serverOptions.events = nlohmann::json{{"events", nlohmann::json::array({nlohmann::json{
                                                         {"code", "BENCH-1"}, {"trial", true}, {"duration", 60}, {"eve_name", "Bench"}}})}};
    DevServer server(serverOptions);

    Proctoring::Options options;
    options.server = server.baseUrl();
    options.event = Json{{"status", "success"}, {"exam", true},      {"event_type", true},  {"end", 0},        {"code", "BENCH-1"},
                         {"eve_name", "Bench"}, {"student_code", 5}, {"student_name", "B"}, {"face_rec", true}, {"recording_type", "2"},
                         {"microphone", true},  {"with_url", false}};
    options.seconds = seconds;
    options.camera = "file:" + video.string();
    options.photo = face;
    options.display = display.name();
    options.roots = GlobalConstants::Roots{tmp / "Veyla Exam", tmp / "home", tmp / "docs"};
    int lines = 0;
    // Lines starting with "sent: " are only counted as uploads; every other line is printed.
    options.print = [&](const std::string& line) {
        if (line.rfind("sent: ", 0) == 0)
            ++lines;
        else
            std::cout << line << std::endl;
    };

    // start is taken once the loop runs and watched when watching ends; the CPU and wall figures
    // cover the span between them.
    std::optional<Usage> start, watched;
    platform::EventLoop loop;
    // The resident set once a second while the monitors watch (composition excluded).
    double residentSum = 0, residentPeak = 0;
    int residentSamples = 0;
    // Ticks before start or after watched are ignored, so only the watching span is sampled.
    platform::TimerHandle sampler = loop.every(platform::seconds(1), [&] {
        if (!start || watched)
            return;
        const double mb = residentMB();
        residentSum += mb;
        residentPeak = std::max(residentPeak, mb);
        ++residentSamples;
    });
    options.watchingEnds = [&] { watched.emplace(); };
    Proctoring proctoring(loop, options);
    // Posted, so the start snapshot is taken when the loop has begun running, after all setup.
    loop.post([&] { start.emplace(); });
    bool failed = false;
    // The summary's error decides failure; either way the loop is told to stop.
    proctoring.run([&](const Proctoring::Summary& s) {
        failed = s.error.has_value();
        loop.quit();
    });
    loop.run();
    // Taken after the loop returns, so end minus watched covers the ending and the composition.
    const Usage end;
    // Every figure below needs both snapshots, so an exam that never started or never finished
    // watching gives none.
    if (failed || !start || !watched) {
        std::cerr << "bench_proctoring: the exam did not run\n";
        return 1;
    }

    const double wall = std::chrono::duration<double>(watched->at - start->at).count();
    const double self = cpuSeconds(watched->self) - cpuSeconds(start->self);
    const double children = cpuSeconds(watched->children) - cpuSeconds(start->children);
    const double endWall = std::chrono::duration<double>(end.at - watched->at).count();
    std::printf("uploads sent: %d\n", lines);
    // ru_maxrss is in kB on Linux and is the peak over the process's whole life so far, setup
    // included.
    std::printf("watching %.1f s: client %.2f %% of one core, peak RSS %.1f MB\n", wall, 100 * self / wall, watched->self.ru_maxrss / 1024.0);
    // The average is 0 when no sample was taken.
    std::printf("watching: client RSS sampled each second: average %.1f MB, largest %.1f MB (%d samples)\n",
                residentSamples ? residentSum / residentSamples : 0.0, residentPeak, residentSamples);
    // A child counts the client's pages between fork and exec, so its peak is at least the client's then.
    std::printf("watching %.1f s: finished children (ffmpeg conversions) %.2f %% of one core, largest child peak RSS %.1f MB\n", wall,
                100 * children / wall, watched->children.ru_maxrss / 1024.0);
    std::printf("end and composition %.1f s: client %.2f s CPU, children %.2f s CPU, client peak RSS %.1f MB\n", endWall,
                cpuSeconds(end.self) - cpuSeconds(watched->self), cpuSeconds(end.children) - cpuSeconds(watched->children),
                end.self.ru_maxrss / 1024.0);
    std::printf("note: the camera's ffmpeg decoder runs for the whole exam and is counted with the children only once it ends\n");
    return 0;
}
