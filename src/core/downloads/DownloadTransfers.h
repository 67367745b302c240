#pragma once

#include "downloads/ResumeData.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veyla {

// The download manager's one transfer thread: every file transfer runs on one libcurl multi
// handle and streams into its partial file. Callbacks come on this thread; the manager hands
// them to the main loop.
class DownloadTransfers {
public:
    struct Job {
        int id = 0;
        std::string url; // the address asked this time (a redirect's target included)
        std::vector<std::pair<std::string, std::string>> headers;
        std::filesystem::path partial;
        std::filesystem::path resumeFile;
        std::string resumeUrl; // the address the resume data names (the original request)
        bool mayResume = false; // continue the partial file when its resume data allows
        // Settled on the transfer thread, after an earlier transfer of the file has closed it.
        std::int64_t offset = 0;            // bytes of the partial file to continue from (0: all)
        std::optional<ResumeData> recorded; // the validators those bytes came with
        std::optional<std::filesystem::path> caFile;
    };

    struct Progress {
        std::int64_t written = 0;
        std::optional<std::int64_t> expected;
    };

    struct Outcome {
        enum class Kind { done, stopped, failed, redirect, restart };
        Kind kind = Kind::failed;
        std::string error;    // failed
        std::string location; // redirect
        Progress progress;
    };

    using OnProgress = std::function<void(int id, Progress)>;
    using OnOutcome = std::function<void(int id, Outcome)>;

    DownloadTransfers(OnProgress onProgress, OnOutcome onOutcome);
    // Stops every transfer (their partial files closed as they are) and the thread.
    ~DownloadTransfers();
    DownloadTransfers(const DownloadTransfers&) = delete;
    DownloadTransfers& operator=(const DownloadTransfers&) = delete;

    void start(Job job);
    // The transfer ends with `stopped`; its partial file and resume data stay.
    void stop(int id);

    struct Transfer;

private:
    void run();

    OnProgress onProgress_;
    OnOutcome onOutcome_;
    void* multi_ = nullptr;
    std::mutex mutex_; // guards incoming_, stopping_, quit_
    std::vector<std::unique_ptr<Transfer>> incoming_;
    std::vector<int> stopping_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace veyla
