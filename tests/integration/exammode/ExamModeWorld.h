/*
 * Test fixture that joins the trial event on a development server and builds an ExamMode whose
 * page is recorded as the list of scripts it receives. The constructor logs in, stores the event
 * in the session, and wires the exam services to the fixture's fields. It then starts the exam in
 * the page and waits until the class data arrives. Tests then post page messages with message()
 * and push uploads with round().
 */
#pragma once

#include "DevServer.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "exammode/ExamMode.h"
#include "exammode/ExamModeServer.h"
#include "model/Response.h"
#include "network/Network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace veyla::test {

// Recorders that are not under test here.
class IdleRecorder final : public AnswerRecorder {
public:
    void start(const std::string&) override {}
    // stop reports false and url gives nothing, so these recorders never produce a recorded
    // answer.
    bool stop(const std::string&) override { return false; }
    std::optional<std::filesystem::path> url() const override { return std::nullopt; }
    bool isRecording() const override { return false; }
};

// The in-app exam mode against a real veyla-devserver: the student joined the trial event
// with the login's request, the page is a list of the scripts it was given.
struct ServerExamMode {
    // Null recorders fall back to the idle ones, and keeper goes to the network exam server.
    explicit ServerExamMode(DevServer& server, AnswerRecorder* audio = nullptr, AnswerRecorder* video = nullptr,
                            UploadKeeper* keeper = nullptr)
        : server(server), network(loop, session, options(server)), examServer(network, keeper)
    {
        std::optional<Network::Answer> joined;
        network.send(Router::Login{"TRIAL-EXAM", "Ann O'Neil"}, [&](const Network::Answer& a) { joined = a; });
        EXPECT_TRUE(loop.waitUntil([&] { return joined.has_value(); }));
        // The login reply becomes the session's event, which ExamMode reads.
        session._event = std::make_shared<Response::Event>(*joined->value);
        // Scripts, the ended flag, the sent-answer count, the file choice and the errors all go to
        // the fields below, which the tests read and set.
        mode = std::make_unique<ExamMode>(ExamMode::Services{
            loop, examServer, session, audio ? *audio : idleAudio, video ? *video : idleVideo,
            [this](const std::string& s) { scripts.push_back(s); }, [this] { return examEnded; }, [this] { ++answersSent; },
            [] {}, [this](std::function<void(std::optional<std::filesystem::path>)> done) { done(chosenFile); },
            [this](const std::string& e) { errors.push_back(e); }, [](const std::string&) {}});
        loop.runPending();
        mode->startExamInPage();
        EXPECT_TRUE(loop.waitUntil([&] { return mode->eventClassData().has_value(); }));
    }

    static Network::Options options(const DevServer& server)
    {
        Network::Options o;
        o.serverAddress = server.baseUrl();
        o.reachable = [] { return true; };
        return o;
    }
    static nlohmann::json events()
    {
        return {{"events", {{{"code", "TRIAL-EXAM"}, {"trial", true}, {"duration", 30}, {"eve_name", "Demo exam"}}}}};
    }

    // The object is passed as its JSON text, as the page would send it.
    void message(const std::string& channel, const Json& object) { mode->receive(channel, Json(object.dump())); }
    // The next round, and its upload answered.
    bool round(std::size_t uploadsBefore)
    {
        // One round's time passes on the manual loop. Success needs the server to have seen
        // uploadsBefore + 1 submits and the mode to finish processing; e.g. round(1) waits for the
        // second upload.
        loop.advanceSeconds(ExamMode::roundSeconds);
        return server.waitForRequests("examination/pc_submit_answers2/", uploadsBefore + 1) &&
               loop.waitUntil([&] { return !mode->isProcessingAnswers(); });
    }

    // Member order matters: loop and session are declared before network, and network before
    // examServer, because the initializer list builds each from the ones before.
    DevServer& server;
    ManualLoop loop;
    TempDir tmp;
    Response session;
    Network network;
    NetworkExamModeServer examServer;
    IdleRecorder idleAudio, idleVideo;
    std::vector<std::string> scripts;
    std::vector<std::string> errors;
    bool examEnded = false;
    int answersSent = 0;
    std::optional<std::filesystem::path> chosenFile;
    std::unique_ptr<ExamMode> mode;
};

} // namespace veyla::test
