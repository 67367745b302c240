/*
 * Test doubles and a shared fixture for running an Exam with no network, sound device or windows.
 * Each fake keeps every call in public vectors and counters (start answers, uploads, played sound
 * names, delegate statuses) for the test to inspect. FakeServer stores the StartAnswer and
 * UploadHandler callbacks rather than calling them, so the test later decides when and how each
 * request completes. ExamWorld owns the manual loop, a temporary directory and the folders under
 * it, a logger, the session and the fakes. setEvent puts an event into the session, and makeExam
 * wires the reachability, screen-recording and print callbacks to fields the test can change or
 * read.
 */
#pragma once

#include "exam/Exam.h"
#include "model/Response.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"

#include "ManualLoop.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace veyla::test {

class FakeServer final : public ExamServer {
public:
    // One captured upload. The handler stays uncalled until a test invokes it.
    struct Upload {
        DataSource data;
        std::string fileName;
        UploadHandler handler;
    };
    // Keeps the completion instead of answering it; tests reply through starts.back().
    void startExam(StartAnswer answer) override { starts.push_back(std::move(answer)); }
    void startStudentEvent() override { ++studentEvents; }
    void uploadSingle(DataSource data, const std::string& fileName, UploadHandler handler) override
    {
        uploads.push_back({std::move(data), fileName, std::move(handler)});
    }
    void uploadMonitor(const std::filesystem::path& file, UploadHandler handler) override
    {
        // Monitor uploads reuse Upload, with the path as data and its last component as fileName.
        monitors.push_back({file, file.filename().string(), std::move(handler)});
    }
    std::vector<StartAnswer> starts;
    int studentEvents = 0;
    std::vector<Upload> uploads;
    std::vector<Upload> monitors;
};

class FakeSounds final : public platform::SoundPlayer {
public:
    void play(const std::string& name) override { played.push_back(name); }
    std::vector<std::string> played;
};

class FakeDelegate final : public ExamDelegate {
public:
    // Statuses are kept in order; most tests check only the last one.
    void examStatusDidChange(const std::string& status) override { statuses.push_back(status); }
    void examTimeDidEnd() override { ++timeEnded; }
    std::vector<std::string> statuses;
    int timeEnded = 0;
};

// An end of exam whose windows and monitors do nothing.
class QuietEnding final : public ExamEnding {
public:
    void publishCompanionEnd() override {}
    void markCancellable() override {}
    void disconnectBroker() override {}
    void closeBrowserAndSideWindows() override {}
    void showRemoval(const std::string&) override {}
    void showCloseScreen() override {}
    void stopMonitors() override {}
    void composeRecordings(std::function<void()>) override {}
    void setCloseButtonTitle(const std::string&) override {}
    void sendingDidFinish() override {}
};

// The session, folders and collaborators an Exam needs, with times in UTC so that report
// rows read the same everywhere.
struct ExamWorld {
    ExamWorld()
    {
        // The third argument 1 overwrites any TZ already set, and tzset makes later local-time
        // conversions use it.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ManualLoop loop;
    TempDir tmp;
    // All three roots lie under tmp, so anything the Exam writes stays inside the test's temporary
    // directory.
    GlobalConstants constants{GlobalConstants::Roots{tmp / "tmp", tmp / "home", tmp / "docs"}};
    // Log timestamps come from the manual loop's clock, so they follow the loop's simulated time.
    Logger logger{std::optional<std::filesystem::path>(tmp / "logs"), loop.clock()};
    Response session;
    FakeServer server;
    FakeSounds sounds;
    // Read on every call of the reachability callback, so a test can flip it between retries.
    bool reachable = true;
    // Counts calls of the screen-recording callback.
    int screenRecordings = 0;
    std::vector<std::string> printed;
    std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();

    // Keys in extra replace or add to the defaults through Json::update: {{"recording_type", "2"}}
    // replaces the default "1", while {{"with_url", true}} adds a key.
    void setEvent(Json extra = Json::object())
    {
        Json answer = {{"status", "success"}, {"end", 0},          {"event_type", true}, {"code", "EVT-CODE-0001"},
                       {"eve_name", "Physics"}, {"student_code", 42}, {"recording_type", "1"}};
        answer.update(extra);
        session._event = std::make_shared<Response::Event>(answer);
    }

    std::unique_ptr<Exam> makeExam()
    {
        // The lambdas capture this, so the world must outlive the Exam; ExamTest keeps both in one
        // object, with the exam destroyed first.
        auto exam = std::make_unique<Exam>(Exam::Services{loop, session, server, sounds, constants, logger,
                                                          [this] { return reachable; }, [this] { ++screenRecordings; },
                                                          [this](const std::string& line) { printed.push_back(line); }});
        // The world keeps its own shared_ptr to the delegate, so the recorded statuses stay
        // readable.
        exam->delegate = delegate;
        return exam;
    }
};

} // namespace veyla::test
