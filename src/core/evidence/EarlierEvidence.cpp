/*
 * Sends the journal entries that earlier runs left, one at a time. The spool rebuilds each entry
 * into a request, which is queued on the network's kept-upload queue. A refused upload is sent
 * again after Exam::retryDelay for its attempt number. An entry of kind "frames" is first composed
 * into a video with the media tool, kept again through the spool, and then sent in place of its
 * frames. `next_` indexes the entry in progress, and every path that finishes an entry advances it
 * and calls sendNext, so entries are worked on strictly in turn. Callbacks hold a weak copy of
 * `alive_` and do nothing once this object is gone.
 */
#include "evidence/EarlierEvidence.h"

#include "exam/Exam.h"
#include "media/FFMPEG.h"
#include "network/Network.h"

#include <cstdio>

namespace veyla::evidence {

EarlierEvidence::EarlierEvidence(platform::MainLoop& loop, EvidenceSpool& spool, Network& network)
    : loop_(loop), spool_(spool), network_(network)
{
}

EarlierEvidence::~EarlierEvidence() = default;

bool EarlierEvidence::start(std::weak_ptr<View> view)
{
    entries_ = spool_.earlier();
    if (entries_.empty())
        return false;
    view_ = std::move(view);
    progress_ = Progress{};
    progress_.total = entries_.size();
    // bytesTotal starts as the sum over all entries and shrinks as entries are dropped, so the
    // total shown always matches what can still be sent.
    for (const auto& e : entries_)
        progress_.bytesTotal += e.bytes;
    next_ = 0;
    report();
    sendNext();
    return true;
}

void EarlierEvidence::sendNext()
{
    // Entries that cannot be restored are skipped in this loop rather than by recursion; restore
    // has already logged them and removed their rows.
    while (next_ < entries_.size()) {
        if (entries_[next_].kind == "frames") {
            compose(entries_[next_]);
            return;
        }
        if (auto request = spool_.restore(entries_[next_], network_.serverAddress())) {
            send(std::move(*request), 1);
            return;
        }
        ++progress_.dropped;
        progress_.bytesTotal -= entries_[next_].bytes;
        ++next_;
        report();
    }
    // Also reached when every entry was dropped; `finished` is set before the last report so the
    // view shows the closing text.
    progress_.finished = true;
    report();
    if (onFinished)
        onFinished();
}

void EarlierEvidence::drop(const std::string& why)
{
    spool_.log("Evidence of an earlier exam dropped (frames, entry " + std::to_string(entries_[next_].id) + "): " + why);
    // A frames entry failing here is handed to the spool's withdraw with its id as ticket;
    // restore's drop path plays no part for frames.
    spool_.withdraw(static_cast<UploadKeeper::Ticket>(entries_[next_].id));
    ++progress_.dropped;
    progress_.bytesTotal -= entries_[next_].bytes;
    ++next_;
    report();
    sendNext();
}

void EarlierEvidence::compose(const Journal::Entry& frames)
{
    // Without a media tool the frames are not even unsealed.
    const auto folder = media ? spool_.unsealFrames(frames) : std::nullopt;
    if (!folder)
        return drop(media ? "its frames cannot be read" : "no media tool to compose them");
    std::weak_ptr<bool> alive = alive_;
    // Runs both when composition reports failure and when it yields no video; the unsealed folder
    // is removed even when this object is already gone.
    auto failed = [this, alive, folder = *folder] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (alive.lock())
            drop("its video could not be composed");
    };
    media(*folder)->videoFromFrames(
        [this, alive, failed](std::optional<std::filesystem::path> video) {
            if (!alive.lock())
                return;
            if (!video)
                return failed();
            // Copied, because entries_[next_] is overwritten below once the composed video has a
            // row of its own.
            const auto frames = entries_[next_];
            spool_.keepComposed(frames, *video, [this, alive, frames, video = *video](UploadKeeper::Ticket ticket, HTTPRequest request) {
                if (!alive.lock())
                    return;
                const auto kept = ticket ? spool_.journal().find(static_cast<std::int64_t>(ticket)) : std::nullopt;
                if (!kept) {
                    // Not kept (a full disk): the frames stay for another start, the video does not stay in the clear.
                    std::error_code ignored;
                    std::filesystem::remove(video, ignored);
                    ++progress_.dropped;
                    progress_.bytesTotal -= frames.bytes;
                    ++next_;
                    report();
                    return sendNext();
                }
                // Swaps the frames' plain size for the video's, e.g. a 50 MB total with 20 MB of
                // frames and a 5 MB video becomes 35 MB.
                progress_.bytesTotal = progress_.bytesTotal - frames.bytes + kept->bytes;
                entries_[next_] = *kept;
                send(std::move(request), 1);
            });
        },
        failed);
}

void EarlierEvidence::send(HTTPRequest request, int attempt)
{
    // Nothing advances next_ while a send is pending, so entries_[next_] in the callback is still
    // this entry; the id is captured anyway for the ticket.
    const auto id = entries_[next_].id;
    std::weak_ptr<bool> alive = alive_;
    network_.queues().enqueueKept(request, static_cast<UploadKeeper::Ticket>(id), [this, alive, request, attempt, id](bool accepted) {
        if (!alive.lock())
            return;
        if (!accepted) {
            spool_.refused(static_cast<UploadKeeper::Ticket>(id));
            // The ticket is marked not in flight and the same request is resent with attempt+1;
            // assigning retry_ replaces any earlier timer handle.
            retry_ = loop_.after(Exam::retryDelay(attempt), [this, request, attempt] { send(request, attempt + 1); });
            return;
        }
        spool_.accepted(static_cast<UploadKeeper::Ticket>(id));
        ++progress_.sent;
        progress_.bytesSent += entries_[next_].bytes;
        ++next_;
        report();
        sendNext();
    });
}

void EarlierEvidence::report()
{
    if (auto view = view_.lock())
        view->showProgress(progress_);
}

std::string EarlierEvidence::title()
{
    return "Evidence of an earlier exam is still being sent";
}

std::string EarlierEvidence::progressText(const Progress& p)
{
    auto mb = [](std::uint64_t bytes) {
        char text[32];
        // Binary megabytes: 1572864 bytes gives "1.5 MB".
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
        return std::string(text);
    };
    std::string text;
    if (p.finished)
        text = "Everything of the earlier exam has been sent.";
    else
        text = "Sent " + std::to_string(p.sent) + " of " + std::to_string(p.total - p.dropped) + " files (" + mb(p.bytesSent) +
               " of " + mb(p.bytesTotal) + ").";
    if (p.dropped > 0)
        text += " " + std::to_string(p.dropped) + (p.dropped == 1 ? " file was" : " files were") + " missing or damaged.";
    return text;
}

} // namespace veyla::evidence
