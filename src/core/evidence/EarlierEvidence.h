#pragma once

#include "evidence/EvidenceSpool.h"
#include "platform/MainLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veyla {
class FFMPEG;
class Network;
}

namespace veyla::evidence {

// At start, before the temporary folders are cleared: sends what earlier runs left in the
// journal, one upload after another on the evidence queue, a refused one again after the
// exam's retry delays, and tells the student how far it has come.
class EarlierEvidence {
public:
    struct Progress {
        std::size_t total = 0;
        std::size_t sent = 0;
        std::size_t dropped = 0; // files gone or damaged
        std::uint64_t bytesTotal = 0;
        std::uint64_t bytesSent = 0;
        bool finished = false;
    };
    // The window; held weakly, so a closed one is simply no longer told.
    class View {
    public:
        virtual ~View() = default;
        virtual void showProgress(const Progress& progress) = 0;
    };

    EarlierEvidence(platform::MainLoop& loop, EvidenceSpool& spool, Network& network);
    ~EarlierEvidence();
    EarlierEvidence(const EarlierEvidence&) = delete;
    EarlierEvidence& operator=(const EarlierEvidence&) = delete;

    // Starts sending; false (and nothing shown) when no earlier evidence waits.
    bool start(std::weak_ptr<View> view);
    const Progress& progress() const { return progress_; }
    // Called once everything was sent or dropped.
    std::function<void()> onFinished;
    // The media tool for a folder of frames: a split whose composition a crash cut short is
    // composed again from its kept frames (without one such a split is dropped).
    std::function<std::shared_ptr<FFMPEG>(const std::filesystem::path&)> media;

    static std::string title();
    static std::string progressText(const Progress& progress);

private:
    void sendNext();
    void compose(const Journal::Entry& frames);
    void drop(const std::string& why);
    void send(HTTPRequest request, int attempt);
    void report();

    platform::MainLoop& loop_;
    EvidenceSpool& spool_;
    Network& network_;
    std::weak_ptr<View> view_;
    std::vector<Journal::Entry> entries_;
    std::size_t next_ = 0;
    Progress progress_;
    platform::TimerHandle retry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla::evidence
