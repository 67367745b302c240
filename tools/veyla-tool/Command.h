#pragma once

#include "model/JsonReaders.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veyla::tool {

using Args = std::vector<std::string>;

struct Command {
    std::string usage;   // one line, shown by `veyla-tool help`
    std::function<int(const Args&)> run; // arguments after the command name; returns the exit code
};

std::map<std::string, Command>& commands();

// Registers a command at start-up: `static tool::Registration reg("link", {...});`
struct Registration {
    Registration(const std::string& name, Command command) { commands()[name] = std::move(command); }
};

// "--name value" lookup and positional arguments for the small parsers of each command.
std::optional<std::string> option(const Args& args, const std::string& name);
bool flag(const Args& args, const std::string& name);
// Arguments that are neither options nor option values; `valued` lists the options that take a value.
Args positional(const Args& args, const std::vector<std::string>& valued);

// The server and the event record that every command running an exam needs (--server URL
// --event answer.json); says why on standard error and gives nothing when either is missing or bad.
struct ServerAndEvent {
    std::string server;
    Json event;
};
std::optional<ServerAndEvent> serverAndEvent(const Args& args, const std::string& usage);

} // namespace veyla::tool
