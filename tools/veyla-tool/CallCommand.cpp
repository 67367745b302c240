// veyla-tool call: sends one endpoint to a server and prints the answer, so that a
// deployer can check a server with the client's own requests.
#include "Command.h"

#include "model/AppError.h"
#include "model/Response.h"
#include "network/Network.h"
#include "platform/EventLoop.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace veyla;
using Permission = Router::Notification::Permission;
using Upload = Router::Notification::Upload;

// Maps each command-line name of an endpoint that takes no arguments to its fixed Router::Endpoint
// value. parseEndpoint looks here first, so a name listed here wins over every later rule.
const std::map<std::string, Router::Endpoint>& plainEndpoints()
{
    // A function-local static is built once on first use and then shared, so the find and end
    // calls in parseEndpoint compare iterators of one and the same map.
    static const std::map<std::string, Router::Endpoint> all{
        {"startExam", Router::Session::startExam},
        {"startStudentEvent", Router::Session::startStudentEvent},
        {"teamURL", Router::Session::teamURL},
        {"receivedExamStart", Router::Session::receivedExamStart},
        {"downloadScanMobile", Router::Session::downloadScanMobile},
        {"macVersion2", Router::ClientCheck::macVersion2},
        {"macVersion", Router::ClientCheck::macVersion},
        {"blackList", Router::ClientCheck::blackList},
        {"checkMobileServerCom", Router::ClientCheck::checkMobileServerCom},
        {"pcExamData", Router::Content::pcExamData},
        {"downloadBrandFile", Router::Content::downloadBrandFile},
        {"chatSeen", Router::Chat{Router::Chat::chatSeen{}}},
    };
    return all;
}

// Names of the permission notifications. parseEndpoint accepts each one as a plain endpoint, and
// also behind the "poll." prefix, where it is wrapped in Router::Notification::Poll.
const std::map<std::string, Permission>& permissions()
{
    static const std::map<std::string, Permission> all{
        {"allowNoCamera", Permission::allowNoCamera},
        {"allowNoMic", Permission::allowNoMic},
        {"allowVirtualMachine", Permission::allowVirtualMachine},
        {"checkMobileServer", Permission::checkMobileServer},
        {"allowManualAdmition", Permission::allowManualAdmition},
        {"checkManualAdmition", Permission::checkManualAdmition},
        {"checkMobilePermition", Permission::checkMobilePermition},
    };
    return all;
}

// This help text is appended to every argument error from parseEndpoint and to the usage of call.
// It lists by hand the names that the maps and branches below accept, so a new endpoint has to be
// added in both places.
const char* endpointHelp =
    "endpoints:\n"
    "  startExam startStudentEvent teamURL receivedExamStart downloadScanMobile\n"
    "  macVersion2 macVersion blackList checkMobileServerCom pcExamData downloadBrandFile chatSeen\n"
    "  login CODE NAME | sendPrivateChat TEXT\n"
    "  allowNoCamera allowNoMic allowVirtualMachine checkMobileServer allowManualAdmition\n"
    "  checkManualAdmition checkMobilePermition (each also as poll.NAME)\n"
    "  upload.camera|screen|mobile|audio|monitor|allowNoMobile FILE\n"
    "  upload.face FILE [faceCheating] [multipleFaces]   upload.single FILE NAME\n"
    "  upload.screenShot PROGRAM FILE   upload.studentIdentification|allowManualAdmition FILE true|false\n"
    "  examAnswers EVENT_ID CLASS_ID ANSWERS.json\n";

// Only the exact words "true", "1" and "yes" count as true. Anything else, including "True" or
// "on", is false.
bool truth(const std::string& text) { return text == "true" || text == "1" || text == "yes"; }

// Turns the positional words into one Router::Endpoint, with the endpoint name first and its
// arguments after it. It throws AppError with the help text when the name is unknown or arguments
// are missing.
Router::Endpoint parseEndpoint(const tool::Args& words)
{
    // need(n) checks that n arguments follow the name; for example, login's need(2) requires at
    // least three words.
    auto need = [&](std::size_t n) {
        if (words.size() < n + 1)
            throw AppError::custom("call: " + words[0] + " needs " + std::to_string(n) + " argument(s)\n" + endpointHelp);
    };
    const std::string& name = words.at(0);
    if (auto it = plainEndpoints().find(name); it != plainEndpoints().end())
        return it->second;
    if (auto it = permissions().find(name); it != permissions().end())
        return it->second;
    // rfind at position 0 only tests whether the name starts with "poll.". The rest of the name
    // must then be a permission name, or the lookup falls through to the unknown-endpoint error.
    if (name.rfind("poll.", 0) == 0)
        if (auto it = permissions().find(name.substr(5)); it != permissions().end())
            return Router::Notification::Poll{it->second};
    if (name == "login") {
        need(2);
        return Router::Login{words[1], words[2]};
    }
    if (name == "sendPrivateChat") {
        need(1);
        return Router::Chat{Router::Chat::sendPrivateChat{words[1]}};
    }
    if (name == "examAnswers") {
        need(3);
        // The words are EVENT_ID CLASS_ID FILE: the file must hold a JSON array, and the class id
        // must parse as a decimal integer, so "42" becomes 42 while "4x" throws.
        std::ifstream in(words[3], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto answers = json::parse(text.str());
        if (!in || !answers || !answers->is_array())
            throw AppError::custom("call: " + words[3] + " is not a readable JSON list of answers");
        auto classId = json::parseDecimal(words[2]);
        if (!classId)
            throw AppError::custom("call: the class id must be a decimal integer");
        return Router::ExamAnswers{Router::ExamAnswers::examAnswersUpload{
            words[1], *classId, answers->get<std::vector<Json>>(), {}}};
    }
    // After the seven-character "upload." prefix, the kind picks the upload variant. Every kind
    // needs at least a FILE word, and kinds that take a second word check for it again with
    // need(2).
    if (name.rfind("upload.", 0) == 0) {
        const std::string kind = name.substr(7);
        need(1);
        const std::filesystem::path file = words[1];
        if (kind == "camera") return Upload{Upload::camera{file}};
        if (kind == "screen") return Upload{Upload::screen{file}};
        if (kind == "mobile") return Upload{Upload::mobile{file}};
        if (kind == "audio") return Upload{Upload::audio{file}};
        if (kind == "monitor") return Upload{Upload::monitor{file}};
        if (kind == "allowNoMobile") return Upload{Upload::allowNoMobile{file}};
        if (kind == "face")
            return Upload{Upload::face{file, words.size() > 2 && truth(words[2]), words.size() > 3 && truth(words[3])}};
        if (kind == "single") {
            need(2);
            return Upload{Upload::single{file, words[2]}};
        }
        if (kind == "screenShot") {
            need(2);
            // screenShot takes PROGRAM then FILE, unlike the other kinds whose first word is the
            // file, so it passes words[1] and words[2] directly.
            return Upload{Upload::screenShot{words[1], words[2]}};
        }
        if (kind == "studentIdentification") {
            need(2);
            return Upload{Upload::studentIdentification{file, truth(words[2])}};
        }
        if (kind == "allowManualAdmition") {
            need(2);
            return Upload{Upload::allowManualAdmition{file, truth(words[2])}};
        }
    }
    // An "upload." name whose kind matches none of the branches above also ends up here.
    throw AppError::custom("call: unknown endpoint '" + name + "'\n" + endpointHelp);
}

// Parses the endpoint, loads the event record if one is given, and builds the request through the
// client's Network with the chosen server. It sends the request on a private event loop and prints
// the request and the answer as one JSON object. The exit code is 2 for a usage error and 1 for a
// network or server error.
int call(const tool::Args& args)
{
    // Values of --server, --event and --id are left out of the positional words, so "call --server
    // URL login A B" leaves ["login","A","B"].
    const auto words = tool::positional(args, {"--server", "--event", "--id"});
    if (words.empty()) {
        std::cerr << "usage: veyla-tool call [--server URL] [--event answer.json] [--id ID] [--raw] ENDPOINT [ARGS]\n"
                  << endpointHelp;
        return 2;
    }
    // Parsing comes first, so an unknown endpoint fails before any file is read or any connection
    // is made.
    const Router::Endpoint endpoint = parseEndpoint(words);

    Response session;
    if (auto file = tool::option(args, "--event")) {
        std::ifstream in(*file, std::ios::binary);
        if (!in)
            throw AppError::custom("call: cannot read " + *file);
        std::stringstream text;
        text << in.rdbuf();
        auto answer = json::parse(text.str());
        if (!answer)
            throw AppError::custom("call: " + *file + " is not JSON");
        // The output of `call login` works as well as the bare answer.
        if (answer->is_object() && answer->contains("answer") && answer->contains("request"))
            answer = (*answer)["answer"];
        session._event = std::make_shared<Response::Event>(*answer); // throws the student's error text
    }
    session.studentEnteredId = tool::option(args, "--id");
    // Only login and the client checks can run without an event; every other endpoint requires
    // --event.
    const bool needsEvent = !std::holds_alternative<Router::Login>(endpoint) &&
                            !std::holds_alternative<Router::ClientCheck>(endpoint);
    if (needsEvent && !session.hasEvent())
        throw AppError::custom("call: this endpoint reads the event: give --event answer.json (the login answer)");

    platform::EventLoop loop;
    Network::Options options;
    if (auto server = tool::option(args, "--server"))
        options.serverAddress = *server;
    Network network(loop, session, options);
    // The request is built from the endpoint and the session before sending, so its method and url
    // are in the output even when sending fails.
    const HTTPRequest request = network.request(endpoint);

    Json out{{"request", {{"method", request.method}, {"url", request.url}}}};
    int code = 0;
    // With --raw, the output holds the status, headers and body size from sendRaw instead of the
    // decoded answer.
    if (tool::flag(args, "--raw")) {
        network.sendRaw(request, [&](const Network::RawAnswer& raw) {
            if (raw.error) {
                out["error"] = *raw.error;
                code = 1;
            } else {
                out["status"] = raw.statusCode;
                Json headers = Json::object();
                for (const auto& [k, v] : raw.headers)
                    headers[k] = v;
                out["headers"] = headers;
                out["bodyBytes"] = raw.body.size();
            }
            // Each callback ends the loop, so loop.run below returns after the one answer and the
            // output is printed once.
            loop.quit();
        });
    } else {
        network.send(request, [&](const Network::Answer& answer) {
            if (answer.isSuccess()) {
                out["answer"] = *answer.value;
            } else {
                out["error"] = answer.error;
                code = 1;
            }
            loop.quit();
        });
    }
    loop.run();
    // error_handler_t::replace makes dump replace invalid UTF-8 from the server's text instead of
    // throwing.
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return code;
}

// A namespace-scope Registration runs during static initialization, which adds "call" to
// tool::commands() before main starts.
tool::Registration reg("call", {"call [--server URL] [--event answer.json] [--raw] ENDPOINT [ARGS]  - send one endpoint and print the answer",
                                call});

} // namespace
