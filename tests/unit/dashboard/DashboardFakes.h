/*
 * Test doubles and a fixture world for the exam window controller. Calls collects one text line
 * per collaborator call. The recording view, browser and dashboard server all push into the same
 * Calls, so a test can assert the full interleaved order. Values that tests inspect on their own,
 * such as statuses and remaining-time texts, go to separate fields. DashboardWorld extends
 * ExamWorld: make builds the exam and the controller over these fakes and over Monitoring hooks
 * that also record, startExam plays the server's start answer, and receive feeds broker messages
 * through the listener the controller registered. The callbacks the controller hands out are
 * stored, so a test can finish them when and how it chooses.
 */
#pragma once

#include "../exam/ExamFakes.h"

#include "dashboard/ExamViewController.h"
#include "platform/DevicePresence.h"

#include <fstream>
#include <map>

namespace veyla::test {

// Every call of the exam window's collaborators, as one line each, in order.
struct Calls {
    std::vector<std::string> lines;
    // The line is taken by value and moved in, so callers can pass temporaries built by
    // concatenation.
    void operator()(std::string line) { lines.push_back(std::move(line)); }
};

// Every view call becomes a line except setStatus. Status texts change on every countdown tick and
// are kept in statuses, so that they do not flood the call order.
class RecordingView final : public DashboardView {
public:
    explicit RecordingView(Calls& calls) : calls_(calls) {}
    void setDashboardShown(bool shown) override { calls_(std::string("dashboard ") + (shown ? "shown" : "hidden")); }
    void setSpinning(bool spinning) override { calls_(std::string("spinner ") + (spinning ? "on" : "off")); }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void showAlert(const std::string& text) override { calls_("alert " + text); }
    // The answer is kept, not called. The test replies later through pendingAnswer(true or false),
    // and a newer confirm replaces an unanswered one.
    void confirm(const std::string& message, std::function<void(bool)> answer) override
    {
        calls_("confirm " + message);
        pendingAnswer = std::move(answer);
    }
    void stepAside() override { calls_("step aside"); }
    void showMessenger() override { calls_("messenger"); }
    void showInstructorMessage(const std::string& text) override { calls_("instructor message " + text); }
    void clearInstructorMessage() override { calls_("instructor message cleared"); }
    // The close predicate is kept so a test can ask whether the removal window may close yet.
    void showRemoval(const std::string& message, std::function<bool()> canClose) override
    {
        calls_("removal " + message);
        removalCanClose = std::move(canClose);
    }
    void showNotice() override { calls_("notice"); }
    void closeSideWindows() override { calls_("side windows closed"); }
    // Only the file name is recorded, so expectations do not depend on the temporary folder.
    // Opening always reports success.
    bool openDocument(const std::filesystem::path& file) override
    {
        calls_("open " + file.filename().string());
        return true;
    }

    std::vector<std::string> statuses;
    std::function<void(bool)> pendingAnswer;
    std::function<bool()> removalCanClose;

private:
    Calls& calls_;
};

class RecordingBrowser final : public ExamBrowser {
public:
    explicit RecordingBrowser(Calls& calls) : calls_(calls) {}
    // A missing start URL is logged as "in-app".
    void openExam(const std::optional<Url>& start) override { calls_("browser open " + (start ? start->absoluteString() : std::string("in-app"))); }
    void setRemainingTime(const std::string& text) override { remaining.push_back(text); }
    void showCloseScreen() override { calls_("close screen"); }
    void close() override { calls_("browser closed"); }
    void sendingDidFinish() override { calls_("sending finished"); }
    std::vector<std::string> remaining;

private:
    Calls& calls_;
};

class RecordingDashboardServer final : public DashboardServer {
public:
    explicit RecordingDashboardServer(Calls& calls) : calls_(calls) {}
    void sendPrivateChat(const std::string& text) override { calls_("send chat " + text); }
    void chatSeen() override { calls_("chat seen"); }
    // Each completion is queued in request order. A test calls downloads[i] with the archive
    // bytes, or with nullopt for a failed download.
    void downloadScans(std::function<void(std::optional<std::string>)> completion) override
    {
        calls_("download scans");
        downloads.push_back(std::move(completion));
    }
    // The data source is ignored, and only the file name is recorded.
    void uploadSingle(DataSource, const std::string& fileName) override { calls_("upload " + fileName); }
    std::vector<std::function<void(std::optional<std::string>)>> downloads;

private:
    Calls& calls_;
};

// Tests flip camera and microphone between loop ticks to simulate a device disappearing. Both
// start as present.
class FakeDevices final : public platform::DevicePresence {
public:
    bool hasCamera() override { return camera; }
    bool hasMicrophone() override { return microphone; }
    bool camera = true;
    bool microphone = true;
};

// An exam window over a real Exam with a scripted server; the broker and monitor hooks record.
struct DashboardWorld : ExamWorld {
    Calls calls;
    RecordingView view{calls};
    RecordingBrowser browser{calls};
    RecordingDashboardServer dashboardServer{calls};
    FakeDevices devices;
    Chat chat;
    std::unique_ptr<Exam> exam;
    std::shared_ptr<ExamViewController> controller;
    // This holds the handler from the last listen call. It is empty once the controller stops
    // listening.
    MQTT::Handler listener;
    std::vector<std::function<void(bool)>> storing; // scans being stored, finished by the test

    // Every hook captures this, so it records into this world's calls and fields.
    ExamViewController::Monitoring monitoring()
    {
        ExamViewController::Monitoring m;
        m.publishOnline = [this] { calls("publish online"); };
        m.startMonitors = [this] { calls("monitors started"); };
        m.stopMonitors = [this] { calls("monitors stopped"); };
        // A non-empty handler logs "listening" and an empty one logs "not listening", so stopping
        // shows up in the call order.
        m.listen = [this](MQTT::Handler h) {
            calls(h ? "listening" : "not listening");
            listener = std::move(h);
        };
        m.disconnectBroker = [this] { calls("broker disconnected"); };
        m.setMonitorType = [this](std::int64_t t) { calls("monitor type " + std::to_string(t)); };
        m.companionOn = [this] { calls("companion on"); };
        m.companionMinimized = [this](bool v) { calls(std::string("companion minimized ") + (v ? "true" : "false")); };
        m.companionDark = [this](bool v) { calls(std::string("companion dark ") + (v ? "true" : "false")); };
        m.setStream = [this](bool v) { calls(std::string("stream ") + (v ? "true" : "false")); };
        // The archive's file name is recorded and the completion is queued, so a test controls
        // when each store finishes and whether it succeeds.
        m.storeScans = [this](const std::filesystem::path& archive, std::function<void(bool)> done) {
            calls("store scans " + archive.filename().string());
            storing.push_back(std::move(done));
        };
        m.systemInfo = [] { return std::string("info"); };
        return m;
    }

    // The exam is created first because Services holds a reference to *exam.
    void make()
    {
        exam = makeExam();
        controller = std::make_shared<ExamViewController>(ExamViewController::Services{
            loop, session, *exam, constants, logger, dashboardServer, browser, view, chat, monitoring(), &devices});
    }

    // The exam started on the server (the dashboard appeared, the server answered 90 minutes).
    void startExam()
    {
        controller->appear();
        // This answers the start request that appear just sent with 90 remaining. runPending then
        // delivers the work queued by that answer.
        server.starts.back()(Json{{"remaining_time", 90}});
        loop.runPending();
    }

    void receive(const std::string& payload, MQTT::Topic topic = MQTT::Topic::sub)
    {
        // ASSERT_TRUE returns from this void helper when no listener exists, so the call below is
        // skipped instead of calling an empty function.
        ASSERT_TRUE(listener) << "no broker listener";
        listener(topic, payload);
    }

    // Returns every regular file under tmp/logs, read recursively and joined, or an empty string
    // when no logs folder exists. Tests search it only with HasSubstr, because the iteration order
    // of files is unspecified.
    std::string logText() const
    {
        std::string all;
        if (!std::filesystem::exists(tmp / "logs"))
            return all;
        for (const auto& f : std::filesystem::recursive_directory_iterator(tmp / "logs"))
            if (f.is_regular_file()) {
                std::ifstream in(f.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
};

} // namespace veyla::test
