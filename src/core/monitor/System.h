#pragma once

#include "model/AppError.h"
#include "monitor/Cheating.h"
#include "monitor/EvidenceServer.h"
#include "monitor/MonitorWindow.h"
#include "platform/MainLoop.h"
#include "platform/WindowSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veyla {

// Once a second: which program is the student working in? A program the event does not allow
// opens a program episode with a screen picture a second, a screenshot upload per newly seen
// offender, a title picture and a warning; the episode ends when an allowed program (or the
// client) is in front again. On Linux a program is its window in front: its identity is the
// window's WM_CLASS class (else the program file's name), its name the process name.
class Monitor::System : public Monitor::Cheating {
public:
    // The front program as the rule sees it.
    struct RunningApp {
        std::string identity;            // lower case not applied; empty when unknown
        std::optional<std::string> name; // the process name
        int pid = 0;
        std::string title;               // the focused window's title
    };

    // Office programs count only while they show something else than the student's documents.
    static const std::set<std::string>& officeBundleIdentifiers();
    // Programs of the system that never offend (notification daemons).
    static const std::set<std::string>& systemProgramNames();
    // Screen recorders of Linux desktops, matched besides the server's list.
    static const std::set<std::string>& linuxRecordingPrograms();

    struct Services {
        platform::WindowSource& windows;
        Monitor::Screen& screen;
        EvidenceServer& evidence;
        MonitorWindow& window;
        int ownPid; // the client's process
    };

    System(Context& context, Services services);
    ~System() override;

    bool isScaning = false;
    std::optional<RunningApp> previouslyActiveApp;
    std::optional<std::string> previouslyActiveWindow;
    int currentCheatingVideoCount = 0;
    // Set when the dashboard creates a document for the student.
    std::optional<platform::Clock::WallTime> documentOpenedAt;
    // Titles of the client's own side windows that keep an offence in progress going.
    std::vector<std::string> ownWindowTitles{"Warning! Recorded session!"};

    // Sets isScaning and runs the first check; the check schedules the next one itself.
    void startScanning();
    // Clears isScaning and ends the open episode.
    void stopScanning();

    // The name under which the front program offends, or none. Throws AppError.
    std::optional<std::string> offendingProgram();
    // None when the program does not offend. Throws AppError.
    std::optional<std::string> programIdentity(const RunningApp& app);
    // The front program's window titles (a title naming a file that is not the student's
    // document at once, else all joined by ","). Throws AppError.
    std::optional<std::string> frontWindowNames(const RunningApp& app);
    // The automation test: the active window and its title can be read.
    void checkAccess(std::function<void(bool allowed, std::optional<AppError> error)> completion);
    // Running screen recorders that the event does not allow, as (name, identity).
    std::optional<std::vector<std::pair<std::string, std::string>>> runningRecordingPrograms();

private:
    void check();
    RunningApp appOf(const platform::WindowInfo& window) const;

    Services services_;
    platform::TimerHandle next_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
