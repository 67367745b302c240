#pragma once

#include "../exam/ExamFakes.h"

#include "media/ProcessRunner.h"
#include "model/FaceFinder.h"
#include "monitor/EvidenceServer.h"
#include "monitor/MonitorWindow.h"
#include "platform/CameraSource.h"

#include <filesystem>
#include <string>
#include <vector>

namespace veyla::test {

using Path = std::filesystem::path;

// Recording fakes of what the monitors use: child processes, camera, faces, exam window, uploads.
class Runner final : public ProcessRunner {
public:
    void run(const Path&, const std::vector<std::string>& arguments, const Options& options, Completion completion) override
    {
        calls.push_back({arguments, std::move(completion)});
        folders.push_back(options.workingDirectory.value_or(std::filesystem::current_path()));
    }
    // Ends every waiting child successfully after creating its output file (the last argument).
    void finishAll()
    {
        while (done < calls.size()) {
            const Path folder = folders[done];
            auto& call = calls[done++];
            writeFile(folder / call.first.back(), "jpeg");
            ProcessResult r;
            r.launched = true;
            r.exitStatus = 0;
            call.second(r);
        }
    }
    std::vector<std::pair<std::vector<std::string>, Completion>> calls;
    std::vector<Path> folders; // where each child runs; outputs are named relative to it
    size_t done = 0;
};

class Source final : public platform::CameraSource {
public:
    OpenResult open(std::string&) override { return result; }
    void setFrameHandler(FrameHandler h) override { handler = std::move(h); }
    void startRunning() override { running = true; }
    void stopRunning() override { running = false; }
    bool isRunning() const override { return running; }
    OpenResult result = OpenResult::opened;
    FrameHandler handler;
    bool running = false;
};

class Faces final : public FaceFinder {
public:
    std::vector<Image> facesIn(const Image& image) override { return std::vector<Image>(count, image(cv::Rect(0, 0, 8, 8)).clone()); }
    size_t count = 1;
};

class Window final : public MonitorWindow {
public:
    bool isDashboardShown() const override { return dashboard; }
    void showWarning(int kind) override { warnings.push_back(kind); }
    void removeStudent() override { ++removals; }
    void showError(const std::string& text) override { errors.push_back(text); }
    void showPairing(const std::string& text) override { pairings.push_back(text); }
    std::vector<std::string> pairings;
    std::vector<std::string> errors;
    bool dashboard = true;
    std::vector<int> warnings;
    int removals = 0;
};

class Evidence final : public EvidenceServer {
public:
    struct Face {
        Path file;
        bool faceCheating, multipleFaces;
        UploadHandler handler;
    };
    void uploadFace(const Path& f, bool faceCheating, bool multipleFaces, UploadHandler h) override
    {
        faces.push_back({f, faceCheating, multipleFaces, std::move(h)});
    }
    void uploadScreenShot(const std::string& name, const Path& f, UploadHandler h) override { shots.push_back({name, f, std::move(h)}); }
    struct Shot {
        std::string name;
        Path file;
        UploadHandler handler;
    };
    std::vector<Shot> shots;
    void sendCamera(const Path& f, UploadHandler h) override { cameras.push_back({f, false, false, std::move(h)}); }
    void sendScreen(const Path& f, UploadHandler h) override { screens.push_back({f, false, false, std::move(h)}); }
    void sendMobile(const Path&, UploadHandler) override {}
    void sendAudio(const Path& f, AnswerHandler h) override { audio.push_back({f, std::move(h)}); }
    struct Audio {
        Path file;
        AnswerHandler answer;
    };
    std::vector<Audio> audio;
    std::vector<Face> faces;
    std::vector<Face> cameras;
    std::vector<Face> screens;
};

} // namespace veyla::test
