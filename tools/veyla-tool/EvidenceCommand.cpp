// veyla-tool evidence: what the client does at start with evidence an earlier run left in the
// spool, without a window: sends it with the queue's retry rules and prints the progress.
#include "Command.h"

#include "evidence/EarlierEvidence.h"
#include "evidence/EvidenceSpool.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "model/Response.h"
#include "network/Network.h"
#include "platform/EventLoop.h"

#include <iostream>

namespace {

using namespace veyla;

// A progress view for EarlierEvidence that writes each update to standard error, keeping standard
// output for the final summary.
class PrintedProgress final : public evidence::EarlierEvidence::View {
public:
    void showProgress(const evidence::EarlierEvidence::Progress& p) override
    {
        std::cerr << "evidence: " << evidence::EarlierEvidence::progressText(p) << "\n";
    }
};

// With --status, it prints only what waits in the spool and returns. Otherwise it attaches the
// spool to the network queues, lets EarlierEvidence send what waits, and runs the event loop until
// onFinished quits it.
int runEvidence(const tool::Args& args)
{
    const auto server = tool::option(args, "--server");
    const bool statusOnly = tool::flag(args, "--status");
    if (!server && !statusOnly) {
        std::cerr << "usage: veyla-tool evidence --server URL | --status\n";
        return 2;
    }
    platform::EventLoop loop;
    Response session;
    Network::Options networkOptions;
    if (server)
        networkOptions.serverAddress = *server;
    networkOptions.log = [](std::string_view line) { std::cerr << line << "\n"; };
    Network network(loop, session, networkOptions);

    evidence::EvidenceSpool::Options o;
    // The spool is opened with the server address that the Network settled on, so a --server given
    // here, or the default, applies to both.
    o.serverAddress = network.serverAddress();
    o.log = [](std::string_view line) { std::cerr << line << "\n"; };
    o.loop = &loop;
    std::string error;
    auto spool = evidence::EvidenceSpool::open(o, error);
    if (!spool) {
        std::cerr << error << "\n";
        return 1;
    }
    if (statusOnly) {
        std::cout << spool->waitingText() << "\n";
        return 0;
    }
    network.queues().setKeeper(spool.get());
    evidence::EarlierEvidence earlier(loop, *spool, network);
    ChildProcessRunner runner(loop);
    // The media factory makes an FFMPEG encoder for a folder of frames. It uses the executable
    // found on this machine and echoes its output lines to standard error.
    earlier.media = [&](const std::filesystem::path& frames) {
        return FFMPEG::make({loop, runner, FFMPEG::findExecutable(), [](const std::string& line) { std::cerr << line << "\n"; }}, frames);
    };
    auto view = std::make_shared<PrintedProgress>();
    earlier.onFinished = [&loop] { loop.quit(); };
    // When start returns false, the loop is never run and the spool is left as it is.
    if (!earlier.start(view)) {
        std::cout << "No evidence of an earlier exam waits.\n";
        return 0;
    }
    std::cerr << "evidence: " << evidence::EarlierEvidence::title() << "\n";
    loop.run();
    // The spool is flushed once the loop has stopped, before its waiting text is printed next to
    // the sent and dropped counts.
    spool->flush();
    const auto& p = earlier.progress();
    std::cout << "sent " << p.sent << ", dropped " << p.dropped << "\n" << spool->waitingText() << "\n";
    return 0;
}

veyla::tool::Registration reg("evidence", {"evidence --server URL | --status  - send the evidence an earlier run left in "
                                           "the spool (as the client does at start), or say what waits",
                                           runEvidence});

} // namespace
