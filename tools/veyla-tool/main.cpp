/*
 * Runs veyla-tool. Each command file registers a name, usage line and function into one shared
 * map. main picks a command by its first argument and hands it the remaining arguments. The
 * helpers here let commands read `--name value` options, bare flags and positional arguments. They
 * also load the `--server` address together with a parsed `--event` JSON file.
 */
#include "Command.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace veyla::tool {

// A function-local static, so registrations made by static objects in other files find the map
// constructed whatever the order of initialisation.
std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> all;
    return all;
}

// Each failure prints its own message (usage, an unreadable file or non-JSON content) and returns
// nullopt, so the calling command only has to return 2.
std::optional<ServerAndEvent> serverAndEvent(const Args& args, const std::string& usage)
{
    const auto server = option(args, "--server");
    const auto eventFile = option(args, "--event");
    if (!server || !eventFile) {
        std::cerr << "usage: veyla-tool " << usage << "\n";
        return std::nullopt;
    }
    std::ifstream in(*eventFile, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << *eventFile << "\n";
        return std::nullopt;
    }
    auto event = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!event) {
        std::cerr << *eventFile << " is not JSON\n";
        return std::nullopt;
    }
    return ServerAndEvent{*server, std::move(*event)};
}

// The first occurrence wins, and a name given as the last argument has no value, so it counts as
// absent.
std::optional<std::string> option(const Args& args, const std::string& name)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return std::nullopt;
}

bool flag(const Args& args, const std::string& name)
{
    for (const auto& a : args)
        if (a == name)
            return true;
    return false;
}

// Arguments named in valued are dropped together with the value that follows them, and any other
// argument starting with "--" is dropped as a flag; for example {"--out","x","a","--v","b"} with
// valued {"--out"} gives {"a","b"}.
Args positional(const Args& args, const std::vector<std::string>& valued)
{
    Args out;
    for (size_t i = 0; i < args.size(); ++i) {
        bool takesValue = false;
        for (const auto& v : valued)
            takesValue = takesValue || args[i] == v;
        if (takesValue) {
            ++i;
            continue;
        }
        if (args[i].rfind("--", 0) == 0)
            continue;
        out.push_back(args[i]);
    }
    return out;
}

} // namespace veyla::tool

// Lists every registered command's usage line in name order, as the map sorts them, and returns 2
// for error exits.
static int usage(std::ostream& out)
{
    out << "usage: veyla-tool COMMAND [ARGS]\n\ncommands:\n";
    for (const auto& [name, command] : veyla::tool::commands())
        out << "  " << command.usage << "\n";
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(std::cerr);
    std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        usage(std::cout);
        return 0;
    }
    auto& all = veyla::tool::commands();
    auto it = all.find(name);
    if (it == all.end()) {
        std::cerr << "veyla-tool: unknown command '" << name << "'\n";
        return usage(std::cerr);
    }
    veyla::tool::Args args(argv + 2, argv + argc);
    // An exception escaping a command prints its message and exits with 1 instead of terminating
    // the program.
    try {
        return it->second.run(args);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
