#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

class Exam;
class ExamServer;
class FFMPEG;
class GlobalConstants;
class Logger;
class Response;
namespace platform {
class MainLoop;
}

// The watchers that run during an exam. This holds what they share: the services they use,
// the framework's process-wide values, the working folders, evidence video uploads, and
// switching them on and off.
class Monitor {
public:
    class Cheating;
    class Capture;
    class MonitorStream;
    class Camera;
    class Screen;
    class Microhone;
    class System;
    class Mobile;

    // The framework's process-wide values.
    struct Values {
        std::atomic<bool> stream{false}; // the instructor's stream switch
        std::atomic<int> monitorType{4};
        std::atomic<double> noFaceCount{0};
        std::atomic<double> wrongFaceCount{0};
    };

    // Everything a monitor needs; made once by the composition root and outliving the monitors.
    struct Context {
        platform::MainLoop& loop;
        Response& session;
        const GlobalConstants& constants;
        Logger& logger;
        ExamServer& server;
        Exam& exam;
        // The media tool for a source file or folder.
        std::function<std::shared_ptr<FFMPEG>(const std::filesystem::path&)> media;
        Values values{};
    };

    // What switching on and off needs of the individual monitors, which live elsewhere.
    class Roster {
    public:
        virtual ~Roster() = default;
        virtual bool isProgramScanning() const = 0;
        virtual void startProgramScanning() = 0; // sets isScaning and starts the once-a-second check
        virtual void stopProgramScanning() = 0;  // clears isScaning and ends its episode
        virtual Capture& camera() = 0;
        virtual Capture& microphone() = 0;
        virtual void startScreenRecording() = 0;
        virtual void stopCompanionStreaming() = 0;
        virtual MonitorStream& monitorStream() = 0;
    };

    // Switches the monitors on for the current event; nothing without one.
    static void start(Context& context, Roster& roster);
    // Switches them off at the end of the exam (episodes are closed with their rows).
    static void stop(Roster& roster);

    // "recordings/" or "streamings/" + kind word + number (none for "camera") + "/" inside the
    // event folder, made with its parents; in streaming mode a file named by the time
    // "yyyy-MM-dd_H_m_s.jpg" inside it. Absent when the folder cannot be made.
    static std::optional<std::filesystem::path> monitorFolder(const Context& context, const std::string& kind, int number,
                                                              bool streaming);

    // Sends a finished video on the evidence queue, again after a refusal (Exam::sendRecording);
    // the file goes once the server accepted it.
    static void uploadRecording(Context& context, const std::filesystem::path& url, const std::string& fileName);
};

} // namespace veyla
