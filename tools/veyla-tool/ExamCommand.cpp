/*
 * Runs a whole exam rehearsal against a server from the command line. It checks --server, --event,
 * --minutes and --files, fills ExamRehearsal::Options, and runs the rehearsal on its own event
 * loop until the completion callback quits it. It then prints the summary as JSON, and the exit
 * code is 1 when the summary carries an error.
 */
#include "Command.h"

#include "model/JsonReaders.h"
#include "ExamRehearsal.h"
#include "platform/EventLoop.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace {

int runExam(const veyla::tool::Args& args)
{
    using namespace veyla;
    const auto given = tool::serverAndEvent(args, "exam --server URL --event answer.json [--minutes N] [--durable] [--files F...]");
    if (!given)
        return 2;
    ExamRehearsal::Options options;
    options.server = given->server;
    options.event = given->event;
    if (const auto minutes = tool::option(args, "--minutes")) {
        const auto n = json::parseDecimal(*minutes);
        // Rejects non-decimal text and values outside 0 to 1440: "90" passes, while "-5" or "2000"
        // exits 2.
        if (!n || *n < 0 || *n > 24 * 60) {
            std::cerr << "--minutes takes a whole number of minutes, 0 to 1440\n";
            return 2;
        }
        options.minutes = static_cast<int>(*n);
    }
    // Every argument after --files up to the next option is an exam file.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--files")
            for (size_t j = i + 1; j < args.size() && args[j].rfind("--", 0) != 0; ++j)
                options.files.emplace_back(args[j]);
    // Every listed file is checked before the loop starts, so a wrong path fails at once with exit
    // 2.
    for (const auto& f : options.files)
        if (!std::filesystem::is_regular_file(f)) {
            std::cerr << "no such file: " << f.string() << "\n";
            return 2;
        }
    options.durable = tool::flag(args, "--durable");
    options.print = [](const std::string& line) { std::cerr << line << "\n"; };

    platform::EventLoop loop;
    ExamRehearsal rehearsal(loop, options);
    std::optional<ExamRehearsal::Summary> summary;
    // The callback stores the summary before it quits the loop, and the summary is read only after
    // loop.run returns.
    rehearsal.run([&](const ExamRehearsal::Summary& s) {
        summary = s;
        loop.quit();
    });
    loop.run();
    std::cout << summary->toJson().dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return summary->error ? 1 : 0;
}

veyla::tool::Registration reg("exam", {"exam --server URL --event answer.json [--minutes N] [--durable] [--files F...]  - rehearse a whole exam "
                                       "without a display: start, countdown, one face episode as video, end, report and files sent "
                                       "(--durable: kept in the evidence spool until accepted)",
                                       runExam});

} // namespace
