// The evidence queue on loopback against a real veyla-devserver (build it first):
// uploads per second for 100 KB files, and the client's peak resident memory while it
// uploads one 500 MB file (it should not grow with the file).
#include "evidence/EvidenceSpool.h"
#include "model/Response.h"
#include "network/Network.h"
#include "platform/EventLoop.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace veyla;
namespace fs = std::filesystem;
using Upload = Router::Notification::Upload;

// One veyla-devserver child for the whole run, stopped by its PID.
class Server {
public:
    // Starts veyla-devserver on a port the system chooses and reads that port from the first line
    // the server prints.
    Server()
    {
        dir_ = fs::temp_directory_path() / ("veyla-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string program = std::string(VEYLA_BINARY_DIR) + "/tools/devserver/veyla-devserver";
        // Throws before forking if the server binary has not been built.
        if (!fs::exists(program))
            throw std::runtime_error("build veyla-devserver first: " + program);
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        // Child: its stdout goes into the pipe, and both original ends are closed once duplicated.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string data = (dir_ / "data").string();
            execl(program.c_str(), program.c_str(), "--port", "0", "--quiet", "--data", data.c_str(), nullptr);
            // Reached only if exec fails; _exit leaves the forked copy without running this
            // process's destructors or exit handlers.
            _exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline, blocking until the server prints; if
        // it ends first, read returns 0 and the line stays empty.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        // stoi needs the line to start with the port number and throws otherwise, for example on
        // an empty line.
        port_ = std::stoi(line);
    }
    // SIGTERM, then waitpid so the child is reaped before its data folder is removed.
    ~Server()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A function-local static: started on the first call, stopped at program exit, so all benchmarks
// share one server and its data folder.
Server& server()
{
    static Server s;
    return s;
}

// network is declared after loop and session, so both exist before it is built from them.
struct Client {
    platform::EventLoop loop;
    Response session;
    Network network;

    Client() : network(loop, session, options())
    {
        session._event = std::make_shared<Response::Event>(Json{{"status", "success"}, {"end", 1}, {"event_type", true},
                                                                {"code", "5C07E2B1D49A0F3E8B6D21F"}, {"student_code", 1001}});
    }
    // Static, so it can be called in the constructor's initializer list before any member is
    // built.
    static Network::Options options()
    {
        Network::Options o;
        o.serverAddress = server().url();
        // The server is always reported as reachable.
        o.reachable = [] { return true; };
        return o;
    }
};

// ru_maxrss is in kB on Linux and only ever grows over the life of the process.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_EvidenceQueue100KB(benchmark::State& state)
{
    Client client;
    const fs::path file = server().dir() / "evidence.jpg";
    // One shared 100 KB file, sent by every upload of this benchmark.
    std::ofstream(file, std::ios::binary) << std::string(100 * 1024, 'x');
    const int burst = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < burst; ++i)
            client.network.queues().enqueue(Network::Que::List::que, Upload{Upload::camera{file}}, [&](bool) { ++done; });
        // Drives the loop until all uploads of the burst have called back, for at most 120 s.
        if (!client.loop.runUntil([&] { return done == burst; }, std::chrono::seconds(120)))
            state.SkipWithError("uploads did not finish");
    }
    state.SetItemsProcessed(state.iterations() * burst);
    // Bytes are burst times 100 KiB per iteration.
    state.SetBytesProcessed(state.iterations() * burst * 100 * 1024);
}
BENCHMARK(BM_EvidenceQueue100KB)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same with durable evidence: each picture sealed into the spool and journalled before it
// is sent, streamed decrypted, and forgotten once accepted; sealing and journalling on the
// spool's worker, as in the client.
void BM_DurableEvidenceQueue100KB(benchmark::State& state)
{
    Client client;
    evidence::EvidenceSpool::Options o;
    o.journalFile = server().dir() / "state" / "evidence.sqlite";
    o.spoolFolder = server().dir() / "state" / "spool";
    o.keyFile = server().dir() / "config" / "evidence.key";
    o.serverAddress = server().url();
    o.loop = &client.loop;
    std::string error;
    auto spool = evidence::EvidenceSpool::open(o, error);
    if (!spool) {
        state.SkipWithError(error.c_str());
        return;
    }
    // With the spool set as keeper, the queue hands each upload to it before sending.
    client.network.queues().setKeeper(spool.get());
    const int burst = static_cast<int>(state.range(0));
    const std::string bytes(100 * 1024, 'x');
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < burst; ++i) {
            // Each upload consumes its picture, as the monitors' pictures are consumed.
            const fs::path file = server().dir() / ("evidence" + std::to_string(i) + ".jpg");
            std::ofstream(file, std::ios::binary) << bytes;
            client.network.queues().enqueue(Network::Que::List::que, Upload{Upload::camera{file}}, [&](bool) { ++done; });
        }
        if (!client.loop.runUntil([&] { return done == burst; }, std::chrono::seconds(120)))
            state.SkipWithError("uploads did not finish");
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.SetBytesProcessed(state.iterations() * burst * 100 * 1024);
}
BENCHMARK(BM_DurableEvidenceQueue100KB)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Upload500MBPeakMemory(benchmark::State& state)
{
    Client client;
    const fs::path file = server().dir() / "recording.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        // A 1 MiB block written 500 times gives a 500 MiB file.
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 500; ++i) {
            // One byte in every 4096 is changed per block, (i + j) cut to a char, so the blocks
            // differ from each other.
            for (std::size_t j = 0; j < block.size(); j += 4096)
                block[j] = static_cast<char>(i + j);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Taken after the file is written; earlier benchmarks in this process may already have raised
    // the peak.
    const long before = peakRssKb();
    for (auto _ : state) {
        bool done = false;
        client.network.queues().enqueue(Network::Que::List::que, Upload{Upload::screen{file}}, [&](bool) { done = true; });
        // Up to ten minutes for the one upload.
        if (!client.loop.runUntil([&] { return done; }, std::chrono::seconds(600)))
            state.SkipWithError("upload did not finish");
    }
    const long after = peakRssKb();
    state.counters["peak_rss_MB"] = static_cast<double>(after) / 1024.0;
    // Since the peak never falls, a growth of 0 means the upload stayed under the peak reached
    // earlier.
    state.counters["rss_growth_MB"] = static_cast<double>(after - before) / 1024.0;
    state.SetBytesProcessed(state.iterations() * 500LL * 1024 * 1024);
    fs::remove(file);
}
// A single iteration: the file is uploaded once.
BENCHMARK(BM_Upload500MBPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
