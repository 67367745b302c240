// What durable evidence costs per upload: the journal's synced insert and delete alone, the
// whole keep (seal a 100 KB picture, journal it synced) plus its removal, and the same for a
// burst of uploads queued together on the loop, which share one synced commit on the worker
// (`loop_us_per_upload`: what the main loop itself spends handing one over).
#include "evidence/EvidenceSpool.h"
#include "evidence/Journal.h"
#include "platform/EventLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace veyla;
namespace fs = std::filesystem;

// Removal takes an error_code, so a failure to delete the folder does not throw from the
// destructor.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("veyla-bench-journal-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A journal in the scratch folder (nothing, with the benchmark skipped, when it cannot be had).
std::unique_ptr<evidence::Journal> openJournal(benchmark::State& state, const Scratch& scratch)
{
    std::string error;
    // On failure open returns nothing and leaves the reason in error.
    auto journal = evidence::Journal::open(scratch.dir / "evidence.sqlite", error);
    if (!journal)
        state.SkipWithError(error.c_str());
    return journal;
}

// The row of a 100 KB picture.
evidence::Journal::Entry pictureEntry()
{
    evidence::Journal::Entry entry;
    entry.run = "bench";
    entry.kind = "picture";
    entry.bytes = 100 * 1024;
    // 600 bytes of filler stand in for a manifest.
    entry.manifest = std::string(600, 'm');
    return entry;
}

void BM_JournalAddAndRemove(benchmark::State& state)
{
    Scratch scratch;
    auto journal = openJournal(state, scratch);
    if (!journal)
        return;
    auto entry = pictureEntry();
    entry.files = {"0123456789abcdef01234567.vsp"};
    for (auto _ : state) {
        // Each iteration adds one row and removes it, so the table stays empty and each timing is
        // one synced insert plus one delete.
        const auto id = journal->add(entry);
        if (!id || !journal->remove(*id))
            state.SkipWithError("journal write failed");
    }
}
BENCHMARK(BM_JournalAddAndRemove)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Rows of uploads queued together: one synced commit adds them, one unsynced commit removes them.
void BM_JournalGroupCommit(benchmark::State& state)
{
    Scratch scratch;
    auto journal = openJournal(state, scratch);
    if (!journal)
        return;
    const auto entry = pictureEntry();
    // N pointers to the same entry: the rows are written N times without copying it.
    const std::vector<const evidence::Journal::Entry*> rows(static_cast<std::size_t>(state.range(0)), &entry);
    for (auto _ : state) {
        // The first commit adds the rows and returns their ids; the second passes no rows and
        // removes those ids.
        const auto ids = journal->commit(rows, {});
        if (!ids || !journal->commit({}, *ids))
            state.SkipWithError("journal write failed");
    }
    // Items are rows, so the reported rate is per upload, not per commit.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JournalGroupCommit)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_KeepAndAccept100KB(benchmark::State& state)
{
    Scratch scratch;
    evidence::EvidenceSpool::Options o;
    // Journal, spool and key all live in the scratch folder; no loop is given here, unlike the
    // burst benchmark below.
    o.journalFile = scratch.dir / "state" / "evidence.sqlite";
    o.spoolFolder = scratch.dir / "state" / "spool";
    o.keyFile = scratch.dir / "config" / "evidence.key";
    std::string error;
    auto spool = evidence::EvidenceSpool::open(o, error);
    if (!spool) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path file = scratch.dir / "img24.jpg";
    const std::string bytes(100 * 1024, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        // The picture is written again each iteration, untimed, before its request is built.
        std::ofstream(file, std::ios::binary) << bytes;
        auto request = HTTPRequest::make("http://127.0.0.1:8000/", "external_notifications/faces/", "POST",
                                         HTTPBody(HTTPBody::File::fromURL("image", "img24.jpg", file), {{"code", "E"}}), "bench");
        state.ResumeTiming();
        // Timed part: sealing and journalling the picture, then accepting it, which removes it
        // from the journal again.
        const auto ticket = spool->keep(request, UploadKeeper::Source::consume);
        if (!ticket)
            state.SkipWithError("not kept");
        spool->accepted(ticket);
    }
}
BENCHMARK(BM_KeepAndAccept100KB)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_KeepThenAcceptBurst100KB(benchmark::State& state)
{
    Scratch scratch;
    platform::EventLoop loop;
    evidence::EvidenceSpool::Options o;
    o.journalFile = scratch.dir / "state" / "evidence.sqlite";
    o.spoolFolder = scratch.dir / "state" / "spool";
    o.keyFile = scratch.dir / "config" / "evidence.key";
    o.loop = &loop;
    std::string error;
    auto spool = evidence::EvidenceSpool::open(o, error);
    if (!spool) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int burst = static_cast<int>(state.range(0));
    const std::string bytes(100 * 1024, 'x');
    // Only the time the main loop spends in keepThen calls is summed here, apart from the total
    // wall time.
    std::chrono::steady_clock::duration onLoop{};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<HTTPRequest> requests;
        // Files img0.jpg to img(burst-1).jpg are written and their requests built with the timer
        // paused.
        for (int i = 0; i < burst; ++i) {
            const fs::path file = scratch.dir / ("img" + std::to_string(i) + ".jpg");
            std::ofstream(file, std::ios::binary) << bytes;
            requests.push_back(HTTPRequest::make("http://127.0.0.1:8000/", "external_notifications/faces/", "POST",
                                                 HTTPBody(HTTPBody::File::fromURL("image", file.filename().string(), file), {{"code", "E"}}),
                                                 "bench"));
        }
        state.ResumeTiming();
        int kept = 0;
        const auto handing = std::chrono::steady_clock::now();
        for (auto& request : requests)
            spool->keepThen(std::move(request), UploadKeeper::Source::consume, [&](UploadKeeper::Ticket ticket, HTTPRequest) {
                ++kept;
                spool->accepted(ticket);
            });
        onLoop += std::chrono::steady_clock::now() - handing;
        // runUntil drives the loop until every callback of the burst has run, for at most 60 s.
        if (!loop.runUntil([&] { return kept == burst; }, std::chrono::seconds(60)))
            state.SkipWithError("not kept");
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["loop_us_per_upload"] =
        std::chrono::duration<double, std::micro>(onLoop).count() / static_cast<double>(state.iterations() * burst);
}
// One upload alone against twenty queued together shows what sharing a commit saves.
BENCHMARK(BM_KeepThenAcceptBurst100KB)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
