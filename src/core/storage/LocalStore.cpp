/*
 * Keeps two named text values in one JSON object file under a config folder. Each set or value
 * call takes the lock and rereads the whole file through load. set then writes the full map back
 * with an atomic replace, so the file on disk is the only state, and changes made by another
 * process show up on the next read.
 */
#include "storage/LocalStore.h"

#include "model/JsonReaders.h"
#include "platform/UserFolders.h"
#include "storage/AtomicFile.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace veyla {

std::string LocalStore::rawValue(Key key)
{
    switch (key) {
    case Key::eventCode:
        return "event.code";
    case Key::eventUserName:
        return "event.user.name";
    }
    // Reached only for a value outside the enum; the empty text then names no stored key.
    return {};
}

std::filesystem::path LocalStore::defaultRoot()
{
    return platform::configFolder() / "veyla";
}

LocalStore::LocalStore(std::filesystem::path root) : root_(std::move(root)), file_(root_ / "defaults.json") {}

std::map<std::string, std::string> LocalStore::load() const
{
    std::map<std::string, std::string> values;
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return values;
    std::stringstream text;
    text << in.rdbuf();
    // A damaged file is treated as empty and replaced by the next write.
    const auto parsed = json::parse(text.str());
    if (!parsed || !parsed->is_object())
        return values;
    // Non-string entries are dropped here, so the next set writes the file back without them.
    for (const auto& [key, value] : parsed->items()) {
        if (value.is_string())
            values[key] = value.get<std::string>();
    }
    return values;
}

bool LocalStore::set(const std::optional<std::string>& value, Key key)
{
    std::lock_guard lock(mutex_);
    auto values = load();
    if (value)
        values[rawValue(key)] = *value;
    else
        values.erase(rawValue(key));
    std::error_code error;
    // A failure to make the folder is not checked here; the write below then fails and reports it.
    std::filesystem::create_directories(root_, error);
    Json object = Json::object();
    for (const auto& [k, v] : values)
        object[k] = v;
    // Replace invalid UTF-8 rather than throw: a typed name is never worth a crash.
    error = writeFileAtomically(file_, object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    if (error) {
        std::cout << "Cannot write " << file_.string() << ": " << error.message() << std::endl;
        return false;
    }
    return true;
}

std::optional<std::string> LocalStore::value(Key key) const
{
    std::lock_guard lock(mutex_);
    auto values = load();
    if (auto it = values.find(rawValue(key)); it != values.end())
        return it->second;
    return std::nullopt;
}

} // namespace veyla
