#pragma once

#include "downloads/DownloadTransfers.h"
#include "model/Url.h"
#include "platform/MainLoop.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// Runs the files the restricted browser hands over: one transfer thread, pause and resume
// (across runs, through resume data), completion by renaming the partial file kept beside
// the target over it. Everything here is touched on the main loop only.
class DownloadManager {
public:
    enum class State { started = 0, paused = 1, cancelled = 2, done = 3 };

    // One transfer. Two are equal when their requests are equal.
    struct Downloder {
        int id = 0;
        Url request;
        std::filesystem::path save;
        std::filesystem::path resumeFileURL;
        std::string mimeType;
        State state = State::started;
        std::optional<std::int64_t> totalBytesWritten;
        std::optional<std::int64_t> totalBytesExpectedToWrite;
        std::string error; // why the last attempt failed; empty otherwise

        // The partial file, beside the target.
        std::filesystem::path partialFile() const;
        // "37%", or "0%" while a total is unknown.
        std::string progressText() const;
        // 0 to 100, 0 while a total is unknown.
        double progress() const;
        // Expected size "/" written size ("0" for an unknown one); when done, the size and
        // " - Download Completed".
        std::string infoText() const;
    };

    struct Options {
        // The event folder: resume data lives below it.
        std::filesystem::path resumeRoot;
        // The cookies the browser holds for an address, as a Cookie header value ("" for none).
        std::function<std::string(const Url&)> cookies;
        // Extra certificates to trust (tests, a campus authority); verification stays on.
        std::optional<std::filesystem::path> caFile;
    };

    DownloadManager(platform::MainLoop& loop, Options options);
    // Pauses every transfer; their partial files and resume data stay for the next run.
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // The downloads list's rows follow this; called after every change of a Downloder.
    std::function<void(const Downloder&)> onUpdate;

    const std::vector<Downloder>& downloaders() const { return downloaders_; }
    const Downloder* find(int id) const;
    // The transfer with an equal request, for "Found existing Downloads".
    const Downloder* existing(const Url& request) const;

    // Adds a transfer and starts it; returns its id.
    int start(const Url& request, const std::filesystem::path& save, std::string mimeType = {});
    void resume(int id);
    void pause(int id);
    // What the row button does in each state (pause, resume or retry); false for a done row.
    bool toggle(int id);
    // Removes the finished transfers.
    void clear();
    // Quitting: every transfer paused, its resume data kept.
    void pauseAll();
    // Whether a transfer of the row still holds its partial file (a pause takes a moment).
    bool transferring(int id) const { return running_.contains(id) && running_.at(id) > 0; }

    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 Safari/605.1.15";

private:
    Downloder* get(int id);
    void launch(Downloder& d, const std::string& url, bool fromStart);
    void progressed(int id, DownloadTransfers::Progress progress);
    void ended(int id, DownloadTransfers::Outcome outcome);
    void changed(const Downloder& d);

    platform::MainLoop& loop_;
    Options options_;
    std::vector<Downloder> downloaders_;
    std::map<int, int> redirects_; // hops taken by a running transfer
    std::map<int, int> running_;   // transfers started and not yet ended, per row
    int nextId_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<DownloadTransfers> transfers_;
};

} // namespace veyla
