/*
 * Reads a server answer from standard input and builds the client's event record from it, with the
 * optional --code and --name. It prints the record's JSON together with values a session derives
 * from that event. An AppError raised while building or reading them exits 1 with its text.
 */
#include "Command.h"

#include "model/AppError.h"
#include "model/Response.h"

#include <iostream>
#include <iterator>

namespace {

int runEvent(const veyla::tool::Args& args)
{
    using namespace veyla;
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Text that is not JSON goes through validation like any other non-object answer.
    Json answer = json::parse(input).value_or(Json(nullptr));
    try {
        auto event = std::make_shared<Response::Event>(answer, tool::option(args, "--code"), tool::option(args, "--name"));
        Response session;
        // Every session value printed below is read from this event, so the event is set before
        // any of them is called.
        session._event = event;
        Json out = event->toJson();
        out["session"] = Json{
            {"eventType", session.eventType},
            {"proctoringActive", session.proctoringActive()},
            {"browserOnly", session.browserOnly()},
            {"pairingText", session.pairingText()},
            {"reportFileName", session.reportFileName("csv")},
        };
        std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
        return 0;
    } catch (const AppError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}

veyla::tool::Registration reg("event", {"event [--code C] [--name N] < answer.json  - read a server answer as the event record and print it as JSON", runEvent});

} // namespace
