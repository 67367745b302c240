#pragma once

#include "evidence/Journal.h"
#include "evidence/SpoolCipher.h"
#include "network/UploadKeeper.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla::evidence {

// Durable evidence: every upload of the evidence queue (pictures, videos, the report, the
// student's files, the in-app answers) is sealed into the spool and written to the journal
// before it is first sent, and both go once the server accepted it. The request then streams
// its file from the sealed copy; the plain file made for the upload is removed at once. A
// full disk keeps what the spool holds, never leaves half a file, warns once, and the new
// upload goes out as before from its plain file. Used on the main loop.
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
    };

    // Nothing, with `error`, when the key, the spool folder or the journal cannot be had.
    static std::unique_ptr<EvidenceSpool> open(Options options, std::string& error);
    ~EvidenceSpool() override;

    Ticket keep(HTTPRequest& request, Source source) override;
    void accepted(Ticket ticket) override;
    void refused(Ticket ticket) override;

    // Uploads of earlier runs still waiting, oldest first.
    std::vector<Journal::Entry> earlier() const;
    // The request of an entry with its files streaming from the spool, each checked whole
    // first. A file that is gone or damaged drops the entry: logged, never retried.
    std::optional<HTTPRequest> restore(const Journal::Entry& entry, const std::string& serverAddress);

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
        std::vector<std::string> files;
        bool inFlight = true;
    };
    EvidenceSpool(Options options, SpoolKeyBytes key, std::unique_ptr<Journal> journal);
    void log(const std::string& line) const;
    void removeEntry(std::int64_t id, const std::vector<std::string>& files);
    void removeFiles(const std::vector<std::string>& files);
    void sweepOrphans();
    void warnDiskFull(const std::error_code& error);
    std::filesystem::path spoolPath(const std::string& name) const { return options_.spoolFolder / name; }
    std::string newName() const;
    std::optional<Ticket> reuse(HTTPRequest& request, Source source);

    Options options_;
    SpoolKeyBytes key_;
    std::unique_ptr<Journal> journal_;
    std::string run_;
    std::map<Ticket, Live> live_;
    bool diskFullWarned_ = false;
};

} // namespace veyla::evidence
