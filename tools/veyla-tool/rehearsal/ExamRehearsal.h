#pragma once

#include "model/JsonReaders.h"
#include "platform/MainLoop.h"
#include "storage/GlobalConstants.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// A whole exam without a display, for deployers and tests: start on the server, count down,
// one face episode whose pictures become an uploaded video, the end with the report and the
// student's files. Runs on the given loop (real or virtual time).
class ExamRehearsal {
public:
    struct Options {
        std::string server;                      // the server's base address
        Json event;                              // the server's join answer for the student
        int minutes = 2;                         // countdown before the exam is ended
        std::vector<std::filesystem::path> files; // the student's exam files
        GlobalConstants::Roots roots = GlobalConstants::systemRoots();
        std::function<bool()> reachable;         // default: the machine's default route
        std::function<void(const std::string&)> print; // progress lines; default: standard output
        // Uploads kept in the evidence spool and journal of the XDG folders until the server
        // accepted them, as the client keeps them; `veyla-tool evidence` sends what a killed run left.
        bool durable = false;
    };

    struct Summary {
        std::optional<std::string> error;  // the start error, when the exam did not start
        std::optional<std::int64_t> remainingAtEnd;
        std::vector<std::string> sounds;
        std::string reportCsv;
        std::vector<std::filesystem::path> encryptedFiles;
        bool allSent = false;
        std::string evidenceWaiting; // with `durable`: what the spool still holds
        Json toJson() const;
    };

    ExamRehearsal(platform::MainLoop& loop, Options options);
    ~ExamRehearsal();

    // Starts the run; `done` gets the summary once everything was sent (or the start failed).
    void run(std::function<void(const Summary&)> done);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace veyla
