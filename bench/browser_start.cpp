// The exam browser, measured: from openExam() to the exam page shown (loaded and painted),
// and the resident memory of the client with all its web engine processes. A cold start (the
// engine's first page in the process) and warm starts, against veyla-devserver pages under
// Xvfb with openbox. Prints figures; never a gate.
//   build/bench/bench_browser_start [RUNS]
#include "DevServer.h"
#include "TempDir.h"
#include "VirtualDisplay.h"

#include "browser/BrowserService.h"
#include "browser/BrowserVC.h"
#include "browser/BrowserWindow.h"
#include "browser/WebPage.h"
#include "shell/Client.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace veyla;

namespace {

// Resident kB of a process and every process below it.
long residentKb(pid_t root)
{
    // Two passes over /proc: the first records each process's parent PID and VmRSS, the second
    // sums the RSS of every process whose parent chain reaches root.
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only directories with all-digit names are processes; entries such as self or sys are
        // skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        // A process that exits between listing and reading gives an unreadable status file, so it
        // is recorded with parent 0 and 0 kB.
        pid_t pid = std::stoi(name), ppid = 0;
        long kb = 0;
        while (std::getline(status, line)) {
            // rfind with position 0 is a starts-with test; stoi and stol skip the tab or spaces
            // after the key and stop before the " kB" unit.
            if (line.rfind("PPid:", 0) == 0)
                ppid = std::stoi(line.substr(5));
            else if (line.rfind("VmRSS:", 0) == 0)
                kb = std::stol(line.substr(6));
        }
        parent[pid] = ppid;
        rss[pid] = kb;
    }
    long total = 0;
    for (const auto& [pid, kb] : rss) {
        // The walk starts at the process itself, so root is counted too; it ends at PID 1 or at a
        // parent not seen in the listing. Example: 700 with parent 600, whose parent is root 500,
        // is counted; a chain 800→1 is not.
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += kb;
                break;
            }
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so "abc" means one run; with no argument there
    // are three.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto runtime = std::filesystem::temp_directory_path() / ("veyla-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    // The runtime folder is owner-only (0700), as the XDG base directory rules expect of
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Flags already set by the user are kept; the defaults apply only when the variable is absent.
    if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 1);
    {
        test::VirtualDisplay display;
        test::DevServerOptions options;
        options.args = {"--pages", (std::filesystem::path(VEYLA_SOURCE_DIR) / "tests" / "data" / "browser" / "pages").string(), "--quiet"};
        test::DevServer server(options);
        test::TempDir dir;
        desktop::BrowserService::prepareProcess(false);
        QApplication app(argc, argv);
        desktop::Client::Options clientOptions;
        clientOptions.serverAddress = server.baseUrl();
        clientOptions.reachable = [] { return true; };
        // All client roots and the store are under the temporary folder, so a run writes nothing
        // into the real home.
        clientOptions.roots = GlobalConstants::Roots{dir.path() / "tmp", dir.path() / "home", dir.path() / "home" / "Documents"};
        clientOptions.storeRoot = dir.path() / "config";
        clientOptions.speech = false;
        desktop::Client client(clientOptions);
        Json event = {{"status", "success"}, {"end", 4102444800}, {"event_type", true}, {"code", "BENCH"},
                      {"url", server.baseUrl() + "pages/start.html"}};
        // The session's exam event is set directly, with its url pointing at the dev server's
        // start page.
        client.response()._event = std::make_shared<Response::Event>(event);
        client.response().eventType = 3;

        // times[0] is the cold start; every later entry is a warm start in the same process.
        std::vector<double> times;
        long memory = 0;
        for (int run = 0; run < runs; ++run) {
            auto& browser = client.browser();
            QElapsedTimer timer;
            // The timer starts before openExam, so window creation and, on the first run, the
            // engine's start-up are counted.
            timer.start();
            browser.openExam(QUrl(QString::fromStdString(server.baseUrl() + "pages/start.html")));
            auto* tab = browser.window()->tab(0);
            bool loaded = false;
            // loadFinished arrives through the event loop, so connecting after openExam returns
            // still catches the first load; a failed load sets loaded to false and the wait goes
            // on.
            QObject::connect(tab->page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
            // qWaitFor keeps processing events until the page reports a successful load or 60 s
            // pass.
            if (!QTest::qWaitFor([&] { return loaded; }, 60000)) {
                std::cerr << "the exam page did not load\n";
                return 1;
            }
            QApplication::processEvents();
            // grab renders the view into a pixmap, so the timer is read only after the page has
            // been painted once.
            tab->webView()->grab(); // painted once
            times.push_back(timer.nsecsElapsed() / 1e6);
            // The pause lets the engine's processes settle before memory is read.
            QTest::qWait(500);
            // The figure is the largest across runs, read from the client's own PID down, so it
            // includes the engine's child processes.
            memory = std::max(memory, residentKb(::getpid()));
            // Closing all windows means each warm run opens the exam again on an engine that is
            // already running.
            browser.closeAll();
            QTest::qWait(200);
        }
        std::printf("exam start to exam page shown: cold %.0f ms", times.front());
        if (times.size() > 1) {
            std::vector<double> warm(times.begin() + 1, times.end());
            std::sort(warm.begin(), warm.end());
            // For an even count the upper middle is taken: with the default three runs, warm holds
            // two values and index 1, the larger, is printed.
            std::printf(", warm median %.0f ms (%zu runs)", warm[warm.size() / 2], warm.size());
        }
        // The sum from /proc is in kB, so dividing by 1024 gives MiB.
        std::printf("\nclient with the web engine, all processes: %.0f MiB resident\n", memory / 1024.0);
    }
    // Removed only after the scope, once the display, engine and server have stopped.
    std::filesystem::remove_all(runtime);
    return 0;
}
