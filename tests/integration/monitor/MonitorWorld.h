/*
 * Builds the shared ground for the monitor tests: a temporary folder tree, a logger, a session, an
 * HTTP client aimed at the given dev server, the exam, and a monitor context whose converter runs
 * real ffmpeg. It also provides a window that records what the monitors ask for and a sound player
 * that plays nothing. Members are built in declaration order and later ones take earlier ones, so
 * that order cannot change freely.
 */
#pragma once

#include "DevServer.h"
#include "TempDir.h"

#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorWindow.h"
#include "monitor/NetworkEvidenceServer.h"
#include "network/Network.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include <string>
#include <vector>

namespace veyla::test {

// The exam window as the monitors see it, recording what they asked for.
class RecordingWindow final : public MonitorWindow {
public:
    // Reports the dashboard as always shown, keeps each warning kind and error text in order and
    // counts removals and pairings, so tests can read back the monitors' requests.
    bool isDashboardShown() const override { return true; }
    void showWarning(int kind) override { warnings.push_back(kind); }
    void removeStudent() override { ++removals; }
    void showError(const std::string& text) override { errors.push_back(text); }
    void showPairing(const std::string&) override { ++pairings; }
    int pairings = 0;
    std::vector<int> warnings;
    std::vector<std::string> errors;
    int removals = 0;
};

class SilentSounds final : public platform::SoundPlayer {
public:
    void play(const std::string&) override {}
};

// What every monitor stands on in these tests: folders, log, session, the real HTTP client
// against the given veyla-devserver, the exam session and real ffmpeg conversions.
struct MonitorWorld {
    // network is built in the initializer list from session, which is declared before it and so
    // already exists.
    MonitorWorld(platform::MainLoop& loop, const DevServer& server) : loop(loop), network(loop, session, networkOptions(server)) {}

    static Network::Options networkOptions(const DevServer& server)
    {
        Network::Options o;
        o.serverAddress = server.baseUrl();
        o.reachable = [] { return true; };
        return o;
    }

    platform::MainLoop& loop;
    TempDir tmp;
    GlobalConstants constants{GlobalConstants::Roots{tmp / "Veyla Exam", tmp / "home", tmp / "docs"}};
    Logger logger{std::optional<std::filesystem::path>(tmp / "logs"), loop.clock()};
    Response session;
    Network network;
    NetworkExamServer examServer{network};
    NetworkEvidenceServer evidence{network};
    ChildProcessRunner runner{loop};
    SilentSounds sounds;
    Exam exam{Exam::Services{loop, session, examServer, sounds, constants, logger, [] { return true; }, {}, {}}};
    // The converter factory captures this and uses the runner and loop members, so the context
    // must not outlive the world.
    Monitor::Context context{loop, session, constants, logger, examServer, exam, [this](const std::filesystem::path& source) {
                                 return FFMPEG::make({this->loop, runner, FFMPEG::findExecutable(), {}}, source);
                             }};
    RecordingWindow window;
    DeviceWaivers waivers;
};

} // namespace veyla::test
