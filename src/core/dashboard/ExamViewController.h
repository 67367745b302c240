#pragma once

#include "broker/MQTT.h"
#include "dashboard/BrokerMessageHandler.h"
#include "dashboard/Chat.h"
#include "dashboard/DashboardServer.h"
#include "dashboard/DashboardView.h"
#include "dashboard/DeviceWatcher.h"
#include "dashboard/ExamBrowser.h"
#include "exam/Exam.h"
#include "exam/ExamDelegate.h"
#include "exam/ExamEnding.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

class ChildProcess;
class GlobalConstants;
class Logger;
class Response;

// The exam window's controller: starts the exam on the server, switches the monitoring on once,
// carries the instructor's messages to their windows, makes the student's documents, refuses
// to close while the exam runs and drives the end of the exam. Qt-free: the windows, the
// browser and the monitors are reached through the interfaces it is given.
class ExamViewController final : public ExamDelegate,
                                 public ExamEnding,
                                 public BrokerMessageHandler::Targets,
                                 public std::enable_shared_from_this<ExamViewController> {
public:
    // The broker and the monitors, as the composition root connects them; unset hooks do nothing.
    struct Monitoring {
        std::function<void()> publishOnline;
        std::function<void()> startMonitors;
        std::function<void()> stopMonitors;
        // Registers (or, with an empty handler, removes) the window's broker listener.
        std::function<void(MQTT::Handler)> listen;
        std::function<void()> disconnectBroker;
        std::function<void()> publishCompanionEnd;
        std::function<void(std::function<void()> done)> composeRecordings;
        std::function<void(std::int64_t)> setMonitorType;
        std::function<void()> companionOn;
        std::function<void(bool)> companionMinimized;
        std::function<void(bool)> companionDark;
        std::function<void(bool)> setStream;
        // Unpacks a scanned-pages archive and makes its PDF; `done` always, true once the PDF
        // is written. Unset: unzip and the PDF among the student's files, here.
        std::function<void(const std::filesystem::path& archive, std::function<void(bool)> done)> storeScans;
        std::function<std::string()> systemInfo;
    };

    struct Services {
        platform::MainLoop& loop;
        Response& session;
        Exam& exam;
        GlobalConstants& constants;
        Logger& logger;
        DashboardServer& server;
        ExamBrowser& browser;
        DashboardView& view;
        Chat& chat;
        Monitoring monitoring;
        // Watches the camera and microphone during the exam; none where nothing is watched.
        platform::DevicePresence* devices = nullptr;
    };

    enum class Document { word, excel };

    explicit ExamViewController(Services services);
    ~ExamViewController() override;

    // The dashboard's first appearance: the start on the server (or, for a quiz link, the browser at once).
    void appear();
    // After the start, or when the browser opens the quiz attempt page; runs once per exam.
    void startExamMonitoring();
    bool isMonitoring() const { return monitoringStarted_; }
    void confirmEndExam();
    void endExam(const std::optional<std::string>& message = std::nullopt);
    // The window's close button: refused while the exam runs (the window steps aside instead).
    bool windowCanClose();
    // Makes the document from the template the first time and opens it; later presses open the
    // student's document again, never a fresh copy over it.
    void openDocument(Document kind);
    // The student's chat line; false when there was nothing to send.
    bool sendChat(const std::string& text);
    // The messenger window shows the instructor's lines.
    void chatWasSeen();

    BrokerMessageHandler& messageHandler() { return handler_; }
    DeviceWatcher* deviceWatcher() { return watcher_.get(); }

    // ExamDelegate
    void examStatusDidChange(const std::string& status) override;
    void examTimeDidEnd() override;

    // ExamEnding
    void publishCompanionEnd() override;
    void markCancellable() override {}
    void disconnectBroker() override;
    void closeBrowserAndSideWindows() override;
    void showRemoval(const std::string& message) override;
    void showCloseScreen() override;
    void stopMonitors() override;
    void composeRecordings(std::function<void()> done) override;
    void setCloseButtonTitle(const std::string& title) override;
    void sendingDidFinish() override;

    // BrokerMessageHandler::Targets
    bool isRunning() const override;
    void showMessenger() override;
    void showInstructorMessage(const std::string& text) override;
    void clearInstructorMessage() override;
    void addTime(std::int64_t seconds) override;
    void setMonitorType(std::int64_t type) override;
    void companionOn() override;
    void companionMinimized(bool minimized) override;
    void companionDark(bool dark) override;
    void setStream(bool on) override;
    void removeStudent(const std::string& message) override;
    void downloadScans() override;

    // "Creating `name` is failed".
    static std::string documentFailure(const std::string& name);
    // "You are disabled the Mic. So, You will be removed from the exam." and the camera's.
    static std::string deviceGoneMessage(DeviceWatcher::Device device);

private:
    void openBrowser();
    void uploadStartEvidence();
    void watchDevices();
    void storeNextScan();
    void storeScans(const std::filesystem::path& archive, std::function<void(bool)> done);
    template <class F, class... A>
    static void call(const F& f, A&&... args)
    {
        if (f)
            f(std::forward<A>(args)...);
    }

    Services s_;
    BrokerMessageHandler handler_;
    std::unique_ptr<DeviceWatcher> watcher_;
    std::vector<std::unique_ptr<ChildProcess>> unzips_;
    std::deque<std::string> pendingScans_; // downloaded archives waiting for the one before them
    bool storingScan_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool appeared_ = false;
    bool monitoringStarted_ = false;
    bool hasDocumentCreatingInProgress = false;
};

} // namespace veyla
