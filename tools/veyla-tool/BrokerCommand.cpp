/*
 * Adds a "broker" command to veyla-tool that joins the MQTT broker the way the client does. It
 * builds a session from a saved login answer and the event code, connects, prints every received
 * message as one JSON line on stdout and publishes presence. It then runs until SIGINT, SIGTERM or
 * the --seconds limit, and disconnects. Running and Off stand in for the exam, camera and
 * companion state that the MQTT object asks about.
 */
#include "Command.h"

#include "broker/CameraState.h"
#include "broker/CompanionState.h"
#include "broker/MQTT.h"
#include "model/AppError.h"
#include "model/ExamState.h"
#include "model/Response.h"
#include "platform/EventLoop.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using namespace veyla;

// The tool sends presence as a client whose exam runs, with camera and companion off.
struct Running : ExamState {
    bool isRunning() const override { return true; }
};
// One object serves as both the camera and the companion dependency.
struct Off : CameraState, CompanionState {
    bool isCaptureRunning() const override { return false; }
    bool canOn() const override { return false; }
    bool isOnline() const override { return false; }
};

// The handlers only write this flag, and a volatile sig_atomic_t is the type a signal handler may
// portably write.
volatile std::sig_atomic_t stopRequested = 0;

constexpr const char* usage = "broker --event answer.json --code C [--host H] [--port P] [--certs DIR] [--seconds S]";

// Gives an empty name for a value outside the enum.
const char* topicName(MQTT::Topic t)
{
    switch (t) {
    case MQTT::Topic::home: return "home";
    case MQTT::Topic::sub: return "sub";
    case MQTT::Topic::mobileFlag: return "mobileFlag";
    }
    return "";
}

// Returns 2 for usage or argument errors and 1 when the file, the event or the connection fails.
int runBroker(const tool::Args& args)
{
    const auto eventPath = tool::option(args, "--event");
    const auto code = tool::option(args, "--code");
    if (!eventPath || !code) {
        std::cerr << "usage: veyla-tool " << usage << "\n";
        return 2;
    }
    if (code->empty()) {
        std::cerr << "The event code (--code) must not be empty: it names the broker topics\n";
        return 2;
    }
    std::ifstream in(*eventPath);
    if (!in) {
        std::cerr << "Unable to read " << *eventPath << "\n";
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Response session;
    try {
        // The login answer does not repeat the typed code; the event record takes it from here.
        session._event = std::make_shared<Response::Event>(json::parse(text).value_or(Json(nullptr)), *code);
    } catch (const AppError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }

    MQTT::Configuration config;
    if (auto host = tool::option(args, "--host"))
        config.host = *host;
    if (auto port = tool::option(args, "--port")) {
        auto p = json::parseDecimal(*port);
        if (!p || *p <= 0 || *p > 65535) {
            std::cerr << "Invalid port " << *port << "\n";
            return 2;
        }
        config.port = static_cast<int>(*p);
    }
    if (auto certs = tool::option(args, "--certs"))
        config.certificateFolder = *certs;
    double seconds = 0;
    if (auto s = tool::option(args, "--seconds")) {
        auto v = json::parseDecimal(*s);
        if (!v || *v < 0) {
            std::cerr << "Invalid seconds " << *s << "\n";
            return 2;
        }
        seconds = static_cast<double>(*v);
    }

    platform::EventLoop loop;
    Running exam;
    Off off;
    // currentEvent captures session by reference, so the identity is read from it each time it is
    // asked for.
    MQTT mqtt(loop, config, MQTT::Dependencies{
        .currentEvent = [&] { return MQTT::identityOf(session); },
        .exam = &exam,
        .camera = &off,
        .companion = &off,
        .isInternetReachable = {},
        .log = [](const std::string& line) { std::cerr << line << "\n"; }});

    // The outer optional tells whether the connect callback has run yet, and the inner one holds
    // its error text. A success leaves an engaged outer value holding nullopt, which passes the
    // check below.
    std::optional<std::optional<std::string>> outcome;
    mqtt.connect([&](const std::optional<AppError>& e) { outcome = e ? std::optional<std::string>(e->what()) : std::nullopt; });
    // The wait runs 5 s past MQTT's own connect timeout; when it ends with no callback at all, "No
    // answer from the broker" is printed.
    loop.runUntil([&] { return outcome.has_value(); }, platform::seconds(MQTT::connectTimeoutSeconds + 5));
    if (!outcome || *outcome) {
        std::cerr << (outcome ? **outcome : std::string("No answer from the broker")) << "\n";
        return 1;
    }
    std::cerr << "connected to " << config.host << ":" << config.port << " as " << mqtt.clientIdentifier() << ", subscribed to";
    for (const auto& t : mqtt.subscribedTopics())
        std::cerr << " " << t;
    std::cerr << std::endl;

    // Held for the rest of the function as the observer's owner.
    auto owner = std::make_shared<int>(0);
    mqtt.addObserver(owner, [&](MQTT::Topic topic, const std::string& payload) {
        Json line{{"topic", topicName(topic)}};
        // A payload that fails to decode still prints a line with its topic and an "error" field,
        // so one bad message does not end the run.
        try {
            line.update(mqtt.parseMessage(payload, mqtt.topicName(topic)).toJson());
        } catch (const AppError& e) {
            line["error"] = e.what();
        }
        // replace keeps invalid UTF-8 from throwing, and std::endl flushes each line for a process
        // reading the pipe.
        std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    });
    mqtt.publishOnline();

    // Ctrl-C ends the run; the handler only sets a flag that the loop looks at.
    stopRequested = 0;
    // Lambdas without captures convert to the plain function pointers std::signal takes.
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    // The empty 0.2 s timer gives the loop something to wake for, so the stop flag is checked
    // again within about that time.
    auto watch = loop.every(platform::seconds(0.2), [] {});
    // 3.0e8 seconds is close to ten years and serves as "no limit" when --seconds is 0 or not
    // given.
    loop.runUntil([] { return stopRequested != 0; }, platform::seconds(seconds > 0 ? seconds : 3.0e8));
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    bool closed = false;
    // The disconnect result is ignored: the command returns 0 whether or not it completes within
    // the 5 s.
    mqtt.disconnect([&](const std::optional<AppError>&) { closed = true; });
    loop.runUntil([&] { return closed; }, platform::seconds(5));
    return 0;
}

// Built during static initialization, so the command is registered before veyla-tool reads its
// arguments.
tool::Registration reg("broker", {std::string(usage) + "  - connect like the client, print each decoded message as a JSON line, send presence",
                                  runBroker});

} // namespace
