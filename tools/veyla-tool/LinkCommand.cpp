/*
 * Parses one launch link as the client would and prints what it finds as JSON. A service message
 * updates a recording flag, an invitation gives its event id and name, and a quiz gives its
 * fields, times, session state, version endpoint and the event record it builds. Parser log lines
 * go to standard error, and a failed parse or an AppError while building the event exits 1.
 */
#include "Command.h"

#include "app/LaunchLink.h"
#include "app/NewVersion.h"
#include "app/ServiceMessage.h"
#include "model/AppError.h"
#include "storage/DateFormatter.h"

#include <chrono>
#include <iostream>
#include <memory>

using namespace veyla;

namespace {

// The text name of a session state for the output; a value outside the three cases gives an empty
// string.
const char* sessionName(Response::Event::Session s)
{
    switch (s) {
    case Response::Event::Session::expired: return "expired";
    case Response::Event::Session::notStarted: return "notStarted";
    case Response::Event::Session::started: return "started";
    }
    return "";
}

void print(const Json& value)
{
    std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

int failWith(const std::vector<std::string>& log)
{
    for (const auto& line : log)
        std::cerr << line << "\n";
    return 1;
}

// Delivers a service message into a fresh recording flag that starts as false. The observer
// records any value that is published, and if none is heard, the flag's current value is printed.
int serviceMessage(const std::string& url)
{
    Publishable<bool> isRecording(false);
    std::optional<bool> heard;
    // The shared owner is the observer's lifetime token, and it lives until the function returns,
    // which covers the whole delivery.
    auto owner = std::make_shared<int>();
    isRecording.addObserver(owner, [&](const bool& v) { heard = v; });
    // A returned log line is treated as failure: it goes to standard error and the exit code is 1.
    if (auto log = ServiceMessage::deliver(url, isRecording))
        return failWith({*log});
    print(Json{{"kind", "service"}, {"isRecording", heard.value_or(isRecording.value())}});
    return 0;
}

int run(const tool::Args& args)
{
    auto urls = tool::positional(args, {});
    if (urls.size() != 1) {
        std::cerr << "usage: veyla-tool link URL\n";
        return 2;
    }
    const std::string& url = urls.front();
    const Response noSession; // the version paths do not depend on a session
    if (ServiceMessage::isServiceMessage(url))
        return serviceMessage(url);

    auto parsed = LaunchLink::fromURL(url);
    if (!parsed.link)
        return failWith(parsed.log);
    for (const auto& line : parsed.log)
        std::cerr << line << "\n";

    if (auto* invitation = std::get_if<LaunchLink::Invitation>(&*parsed.link)) {
        print(Json{{"kind", "invitation"},
                   {"eventId", invitation->eventId},
                   {"name", invitation->name ? Json(*invitation->name) : Json(nullptr)},
                   {"versionEndpoint", Router::path(NewVersion::endpoint, noSession)}});
        return 0;
    }
    // Any link that is not an invitation is read as a quiz.
    const auto& quiz = std::get<LaunchLink::Quiz>(*parsed.link);
    try {
        Response::Event event = quiz.event();
        DateFormatter dates("yyyy-MM-dd HH:mm");
        print(Json{{"kind", "quiz"},
                   {"fields", quiz.fields},
                   {"start", dates.string(quiz.start)},
                   {"end", dates.string(quiz.end)},
                   {"session", sessionName(quiz.session(std::chrono::system_clock::now()))},
                   {"versionEndpoint", Router::path(quiz.usesOlderVersionEndpoint() ? NewVersion::olderEndpoint : NewVersion::endpoint, noSession)},
                   {"event", event.toJson()}});
        return 0;
    } catch (const AppError& e) {
        return failWith({std::string(LaunchLink::eventFailed), e.what()});
    }
}

tool::Registration reg("link", {"link URL  - parse a launch link (percent-encoded, as the system hands it over) and print it as JSON", run});

} // namespace
