#pragma once

#include "model/JsonReaders.h"
#include "platform/MainLoop.h"
#include "storage/GlobalConstants.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

// A whole proctored exam without a window of ours: every monitor the event asks for runs
// on the current X display, PulseAudio and camera against the exam server, and each upload
// is reported as a line. Used by `veyla-tool proctor` and bench_proctoring.
class Proctoring {
public:
    struct Options {
        std::string server;
        Json event;                           // the server's join answer for the student
        int seconds = 120;                    // how long the exam is watched
        std::optional<std::string> camera;    // "file:PATH" or "/dev/videoN"; default: the first device
        std::optional<std::filesystem::path> photo; // the student's reference picture for the face match
        std::string display;                  // empty: DISPLAY
        // The broker of the companion device and the instructor's messages; unset parts are the build's.
        std::optional<std::string> brokerHost;
        std::optional<int> brokerPort;
        std::optional<std::string> brokerCertificates;
        GlobalConstants::Roots roots = GlobalConstants::systemRoots();
        std::function<void(const std::string&)> print; // one line per upload and per skipped monitor
        std::function<void()> watchingEnds;   // called as the watched time is up, before the end composes
    };

    struct Summary {
        std::optional<std::string> error; // why the exam did not start
        int uploads = 0;
        int refused = 0;
        std::vector<std::string> skipped; // monitors the event asked for that could not run
    };

    Proctoring(platform::MainLoop& loop, Options options);
    ~Proctoring();

    void run(std::function<void(const Summary&)> done);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace veyla
