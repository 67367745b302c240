/*
 * Implements the `proctor` command. It reads the server address and the event answer file, then
 * checks the camera, photo, duration and broker options and turns them into Proctoring options. It
 * then runs one proctored exam on an event loop until the run hands back its summary. Any bad
 * option prints a message and returns 2. A run whose summary carries an error returns 1; otherwise
 * the command returns 0.
 */
#include "Command.h"

#include "Proctoring.h"
#include "model/JsonReaders.h"
#include "platform/EventLoop.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace {

constexpr const char* usage = "proctor --server URL --event answer.json [--camera file:VIDEO|/dev/videoN] [--photo FACE.jpg] "
                              "[--minutes N | --seconds N] [--host BROKER] [--port P] [--certs DIR]";

// Distinguishes "not given" (nullopt) from "given badly" (-1), so callers can reject bad text
// while still applying defaults. Text that is not a decimal, or is outside 1..max, gives -1: with
// max 1440, both "--minutes 0" and "--minutes 2000" give -1.
std::optional<int> whole(const veyla::tool::Args& args, const std::string& name, int max)
{
    const auto text = veyla::tool::option(args, name);
    if (!text)
        return std::nullopt;
    const auto n = veyla::json::parseDecimal(*text);
    if (!n || *n < 1 || *n > max)
        return -1;
    return static_cast<int>(*n);
}

int runProctor(const veyla::tool::Args& args)
{
    using namespace veyla;
    const auto given = tool::serverAndEvent(args, usage);
    if (!given)
        return 2;
    Proctoring::Options options;
    options.server = given->server;
    options.event = given->event;
    options.camera = tool::option(args, "--camera");
    if (const auto photo = tool::option(args, "--photo")) {
        if (!std::filesystem::is_regular_file(*photo)) {
            std::cerr << "no such file: " << *photo << "\n";
            return 2;
        }
        options.photo = *photo;
    }
    const auto minutes = whole(args, "--minutes", 24 * 60);
    const auto seconds = whole(args, "--seconds", 24 * 3600);
    if (minutes == -1 || seconds == -1) {
        std::cerr << "--minutes takes 1 to 1440, --seconds 1 to 86400\n";
        return 2;
    }
    // Seconds take precedence over minutes, and with neither the exam is watched for 120 s; for
    // example "--minutes 3" alone gives 180 and "--minutes 3 --seconds 30" gives 30.
    options.seconds = seconds ? *seconds : minutes ? *minutes * 60 : 120;
    // The broker, for an event with a companion device: the build's unless given.
    options.brokerHost = tool::option(args, "--host");
    options.brokerCertificates = tool::option(args, "--certs");
    const auto port = whole(args, "--port", 65535);
    if (port == -1) {
        std::cerr << "--port takes 1 to 65535\n";
        return 2;
    }
    options.brokerPort = port;
    options.print = [](const std::string& line) { std::cout << line << std::endl; };

    platform::EventLoop loop;
    Proctoring proctoring(loop, options);
    std::optional<Proctoring::Summary> summary;
    // The callback quits the loop, so loop.run() below returns only after the run has stored a
    // summary.
    proctoring.run([&](const Proctoring::Summary& s) {
        summary = s;
        loop.quit();
    });
    loop.run();
    return summary->error ? 1 : 0;
}

// Built during static initialisation, this object enters the command under "proctor" in the table
// that main looks names up in.
veyla::tool::Registration reg("proctor", {std::string(usage) + "  - watch a whole exam with every monitor the event asks for on this "
                                                               "X display, PulseAudio and camera, printing each upload",
                                          runProctor});

} // namespace
