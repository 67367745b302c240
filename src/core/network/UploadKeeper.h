#pragma once

#include "network/HTTPRequest.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace veyla {

// Keeps an upload of the evidence queue on disk until the server has accepted it, so that a
// crash, a kill or a power loss loses nothing (the evidence spool implements it).
class UploadKeeper {
public:
    // `consume`: the plain file was made for this upload and goes once its durable copy is
    // made; `copy`: the file is the student's own and stays where it is.
    enum class Source { consume, copy };
    // 0: the upload is not kept (it is sent as it is).
    using Ticket = std::uint64_t;

    virtual ~UploadKeeper() = default;
    // Called once before the first send; may point the request's file parts at the durable copy.
    virtual Ticket keep(HTTPRequest& request, Source source) = 0;
    // The same, possibly finished later off the caller's thread: `done` gets the ticket and the
    // request as it is to be sent, on the main loop, in the order of the calls.
    virtual void keepThen(HTTPRequest request, Source source, std::function<void(Ticket, HTTPRequest)> done)
    {
        const auto ticket = keep(request, source);
        done(ticket, std::move(request));
    }
    // The frames in `folder` are about to be composed into the video that `request` sends (its
    // one file part names the video, not made yet): they are kept until that video is, so a
    // start after a crash composes and sends it.
    virtual void keepFrames(const std::filesystem::path& /*folder*/, HTTPRequest /*request*/) {}
    // The server accepted it: the durable copy goes.
    virtual void accepted(Ticket ticket) = 0;
    // The server refused it: the copy stays, for a retry now or at the next start.
    virtual void refused(Ticket) {}
    // It will not be sent any more because a newer upload carries what it held (a later
    // round of answers): its copy goes, as if accepted.
    virtual void withdraw(Ticket ticket) { accepted(ticket); }
};

} // namespace veyla
