#pragma once

#include "evidence/Journal.h"
#include "evidence/SpoolCipher.h"
#include "network/UploadKeeper.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veyla::platform {
class MainLoop;
}

namespace veyla::evidence {

// Durable evidence: every upload of the evidence queue (pictures, videos, the report, the
// student's files, the in-app answers) is sealed into the spool and written to the journal
// before it is first sent, and both go once the server accepted it. The request then streams
// its file from the sealed copy; the plain file made for the upload is removed at once. A
// full disk keeps what the spool holds, never leaves half a file, warns once, and the new
// upload goes out as before from its plain file. Parts up to `inlineLimit` (pictures, reports,
// answers) are sealed into their journal row, larger ones (videos) into a spool file of their
// own, so uploads queued together share one synced commit. Used on the main loop; with a
// loop, encrypting and journalling run on a worker thread (`keepThen`), so the loop never waits
// for them.
class EvidenceSpool final : public UploadKeeper {
public:
    struct Options {
        std::filesystem::path journalFile;  // default: Journal::defaultFile()
        std::filesystem::path spoolFolder;  // default: "$XDG_STATE_HOME/veyla/spool"
        std::filesystem::path keyFile;      // default: SpoolKey::defaultFile()
        // Requests below this address are kept by their path, so a later start sends them to its own server.
        std::string serverAddress;
        std::function<void(std::string_view)> log;
        // The student is told once that the disk is full.
        std::function<void()> diskFull;
        SpoolCipher::RoomCheck room; // tests: a disk that fills up
        // Where `keepThen` reports back; without one everything happens on the caller's thread.
        platform::MainLoop* loop = nullptr;
        // Plain size up to which a part is sealed into its journal row rather than a spool file.
        std::uint64_t inlineLimit = 512 * 1024;
    };

    // Nothing, with `error`, when the key, the spool folder or the journal cannot be had.
    static std::unique_ptr<EvidenceSpool> open(Options options, std::string& error);
    ~EvidenceSpool() override;

    Ticket keep(HTTPRequest& request, Source source) override;
    // Seals and journals on the worker; `done` runs on the loop, in the order of the calls.
    void keepThen(HTTPRequest request, Source source, std::function<void(Ticket, HTTPRequest)> done) override;
    void keepFrames(const std::filesystem::path& folder, HTTPRequest request) override;
    void accepted(Ticket ticket) override;
    void refused(Ticket ticket) override;

    // A line for the application log.
    void log(const std::string& line) const;
    // Waits until the worker has done everything handed to it (a tool about to say what waits).
    void flush();

    // Uploads of earlier runs still waiting, oldest first.
    std::vector<Journal::Entry> earlier() const;
    // The request of an entry with its files streaming from the spool, each checked whole
    // first. A file that is gone or damaged drops the entry: logged, never retried.
    // A split's frames entry comes back as the request of the video `composed` from them.
    std::optional<HTTPRequest> restore(const Journal::Entry& entry, const std::string& serverAddress,
                                       const std::optional<std::filesystem::path>& composed = std::nullopt);

    // A kept split's frames in the clear, in a private work folder named as the split, for
    // ffmpeg to compose (its video lands beside the folder); nothing when they cannot be had.
    // The folder is for that step only: whatever is left goes at the next open.
    std::optional<std::filesystem::path> unsealFrames(const Journal::Entry& entry);
    // The video composed from `frames` kept in their stead (one commit), the plain video
    // consumed; `done` as keepThen's, with the request streaming the sealed video.
    void keepComposed(const Journal::Entry& frames, const std::filesystem::path& video, std::function<void(Ticket, HTTPRequest)> done);

    // What has not reached the server yet (all runs).
    Journal::Totals waiting() const;
    // The close screen's line: "Everything has been sent." or "Still waiting to be sent: 3 files (1.2 MB)".
    static std::string waitingText(const Journal::Totals& totals);
    std::string waitingText() const { return waitingText(waiting()); }
    // Videos of this run handed to the spool and not yet accepted.
    bool videosWaiting() const;

    const std::string& run() const { return run_; }
    const std::filesystem::path& spoolFolder() const { return options_.spoolFolder; }
    Journal& journal() { return *journal_; }
    bool diskWasFull() const { return diskFullWarned_; }

private:
    struct Live {
        std::string origin;
        std::string url;
        std::string fileName;
        std::string kind;
        std::shared_ptr<HTTPBody> body; // as sent: streaming from the sealed copy
        bool inFlight = true;
    };
    // A plain file made for an upload, as it was when read: it goes once its copy is durable,
    // unless its maker has written it again meanwhile.
    struct PlainFile {
        std::filesystem::path path;
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, seconds = 0, nanoseconds = 0;
        static std::optional<PlainFile> of(const std::filesystem::path& path);
        void removeIfUnchanged() const;
    };
    // One upload on its way into the spool.
    struct Job {
        HTTPRequest request;
        Source source = Source::consume;
        std::string origin;
        std::function<void(Ticket, HTTPRequest)> done;
        // Filled in by the worker.
        Journal::Entry entry;
        std::shared_ptr<HTTPBody> body;
        std::vector<PlainFile> consumed; // sealed into the spool by the worker
        std::vector<PlainFile> taken;    // read into the request by the caller
        std::error_code error;
        bool unkept = false; // sent as it is, without a durable copy
        Ticket ticket = 0;
        std::optional<std::filesystem::path> frames; // a split's frames, kept in place of its video
        std::vector<std::pair<std::string, std::string>> frameBytes; // their names and bytes, read by the caller
        std::int64_t replaces = 0;                    // the frames entry its video takes over
    };
    struct Removal {
        std::int64_t id = 0;
        std::optional<std::vector<std::string>> files; // looked up when not known
    };
    // What a batch leaves for the loop: the jobs to hand back and lines to log.
    struct Outcome {
        std::vector<Job> jobs;
        std::vector<std::string> logs;
    };

    EvidenceSpool(Options options, SpoolKeyBytes key, std::unique_ptr<Journal> journal);
    void removeEntry(std::int64_t id, std::optional<std::vector<std::string>> files);
    void removeFiles(const std::vector<std::string>& files) const;
    void sweepOrphans();
    void warnDiskFull(const std::error_code& error);
    std::filesystem::path spoolPath(const std::string& name) const { return options_.spoolFolder / name; }
    std::string newName() const;
    std::optional<Ticket> reuse(HTTPRequest& request, Source source);
    Job makeJob(HTTPRequest request, Source source, std::function<void(Ticket, HTTPRequest)> done);
    // Seals one job's parts (no journal yet); any thread.
    void prepare(Job& job) const;
    // Seals the jobs, commits their rows and the removals in one synced transaction; any thread.
    Outcome process(std::vector<Job> jobs, std::vector<Removal> removals);
    // On the loop: the jobs' tickets take effect and their callers hear of them.
    void deliver(Outcome outcome);
    void work();
    void submit(Job job);
    std::filesystem::path composeFolder() const { return options_.spoolFolder.parent_path() / "compose"; }

    Options options_;
    SpoolKeyBytes key_;
    std::unique_ptr<Journal> journal_;
    std::string run_;
    std::map<Ticket, Live> live_;
    bool diskFullWarned_ = false;
    int videosKeeping_ = 0;
    // Composed video path -> its frames entry; touched only where batches are processed.
    std::map<std::string, std::int64_t> framesByVideo_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::mutex processing_; // one `process` at a time
    std::mutex mutex_; // guards jobs_, removals_, stopping_, busy_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::vector<Removal> removals_;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread worker_;
};

} // namespace veyla::evidence
