// What durable evidence costs per upload: the journal's synced insert and delete alone, and
// the whole keep (seal a 100 KB picture into the spool, sync, journal) plus its removal.
#include "evidence/EvidenceSpool.h"
#include "evidence/Journal.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace veyla;
namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("veyla-bench-journal-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_JournalAddAndRemove(benchmark::State& state)
{
    Scratch scratch;
    std::string error;
    auto journal = evidence::Journal::open(scratch.dir / "evidence.sqlite", error);
    if (!journal) {
        state.SkipWithError(error.c_str());
        return;
    }
    evidence::Journal::Entry entry;
    entry.run = "bench";
    entry.kind = "picture";
    entry.bytes = 100 * 1024;
    entry.files = {"0123456789abcdef01234567.vsp"};
    entry.manifest = std::string(600, 'm');
    for (auto _ : state) {
        const auto id = journal->add(entry);
        if (!id || !journal->remove(*id))
            state.SkipWithError("journal write failed");
    }
}
BENCHMARK(BM_JournalAddAndRemove)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_KeepAndAccept100KB(benchmark::State& state)
{
    Scratch scratch;
    evidence::EvidenceSpool::Options o;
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
        std::ofstream(file, std::ios::binary) << bytes;
        auto request = HTTPRequest::make("http://127.0.0.1:8000/", "external_notifications/faces/", "POST",
                                         HTTPBody(HTTPBody::File::fromURL("image", "img24.jpg", file), {{"code", "E"}}), "bench");
        state.ResumeTiming();
        const auto ticket = spool->keep(request, UploadKeeper::Source::consume);
        if (!ticket)
            state.SkipWithError("not kept");
        spool->accepted(ticket);
    }
}
BENCHMARK(BM_KeepAndAccept100KB)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
