/*
 * Holds the exam events a dev server answers with, taken from a JSON file or added one at a time,
 * plus the file's other top-level members as globals. loadFile reads and parses the file and
 * passes it to load, which accepts a bare list of events or an object with an "events" list,
 * records the file's folder for resolve and validates each event through upsert. Events are keyed
 * by their trimmed code, so a later event with the same code replaces the earlier one.
 * answerMembers turns a stored event into the reply the client reads: defaults first, then the
 * event's members minus the server's own.
 */
#include "Events.h"

#include "Instructor.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veyla::devserver {

namespace {

// Members kept for the server itself; answerMembers never copies them into a client reply.
const char* const serverMembers[] = {"trial", "students", "state", "instructor", "examData",
                                     "brandFile", "brandDisposition", "scanImages", "studentImageFile", "recordingPrograms"};

// Writes a JSON list as bracketed, comma-separated, single-quoted items: ["a", 2] becomes "['a',
// '2']", with non-strings dumped as JSON.
std::string listText(const Json& list)
{
    std::string out = "[";
    bool first = true;
    for (const auto& item : list) {
        if (!first)
            out += ", ";
        first = false;
        out += "'" + (item.is_string() ? item.get<std::string>() : item.dump()) + "'";
    }
    return out + "]";
}

// Strips spaces, tabs and line breaks at both ends; text made only of those gives an empty result,
// which upsert treats as no code.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

bool Events::isServerMember(const std::string& key)
{
    for (const char* m : serverMembers)
        if (key == m)
            return true;
    return false;
}

void Events::loadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the events file " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value on bad JSON, turned here into an error
    // that names the file.
    Json document = Json::parse(text.str(), nullptr, false);
    if (document.is_discarded())
        throw std::runtime_error("the events file " + file.string() + " is not valid JSON");
    // Rethrows with the file name in front, so a message reads "the events file x.json: event 2:
    // ...".
    try {
        load(document, file.parent_path());
    } catch (const std::exception& e) {
        throw std::runtime_error("the events file " + file.string() + ": " + e.what());
    }
}

void Events::load(const Json& document, const std::filesystem::path& baseDir)
{
    // Starts as the document itself for the bare-list form.
    const Json* list = &document;
    if (document.is_object()) {
        auto it = document.find("events");
        if (it == document.end() || !it->is_array())
            throw std::runtime_error("it needs an \"events\" list");
        list = &*it;
    } else if (!document.is_array()) {
        throw std::runtime_error("it must be an object with an \"events\" list, or a list of events");
    }
    {
        // Globals and baseDir are set before any event is checked; globals with the same key are
        // overwritten, and globals and events from earlier loads stay.
        std::lock_guard lock(mutex_);
        baseDir_ = baseDir;
        if (document.is_object())
            for (const auto& [key, value] : document.items())
                if (key != "events")
                    globals_[key] = value;
    }
    // A failing event ends the load with the events before it already stored; the error names its
    // zero-based index.
    std::size_t index = 0;
    for (const auto& event : *list) {
        try {
            upsert(event);
        } catch (const std::exception& e) {
            throw std::runtime_error("event " + std::to_string(index) + ": " + e.what());
        }
        ++index;
    }
}

void Events::upsert(Json event)
{
    if (!event.is_object())
        throw std::invalid_argument("an event must be a JSON object");
    // The code must be non-empty after trimming; "  A1 " is stored, and found, as "A1".
    auto code = event.find("code");
    if (code == event.end() || !code->is_string() || trimmed(code->get<std::string>()).empty())
        throw std::invalid_argument("an event needs a text \"code\"");
    const std::string key = trimmed(code->get<std::string>());
    auto students = event.find("students");
    if (students != event.end() && !students->is_array())
        throw std::invalid_argument("\"students\" must be a list of names");
    auto instructor = event.find("instructor");
    if (instructor != event.end() && !instructor->is_object())
        throw std::invalid_argument("\"instructor\" must be an object of request kinds");
    // Each entry needs a known kind and must parse, so a bad entry fails here rather than being
    // silently defaulted later in Instructor::contact.
    if (instructor != event.end())
        for (const auto& [kind, answer] : instructor->items()) {
            if (!Instructor::isKind(kind))
                throw std::invalid_argument("unknown instructor request kind \"" + kind + "\"");
            Instructor::parse(answer);
        }
    // Only members present are tested, so an absent member always passes.
    auto check = [&](const char* member, bool ok, const char* what) {
        if (event.contains(member) && !ok)
            throw std::invalid_argument(std::string("\"") + member + "\" must be " + what);
    };
    auto textList = [&](const char* member) {
        const auto it = event.find(member);
        if (it == event.end())
            return true;
        if (!it->is_array())
            return false;
        for (const auto& item : *it)
            if (!item.is_string())
                return false;
        return true;
    };
    // state has no default; when present it must be one of the four texts.
    const auto state = event.find("state");
    check("trial", event.value("trial", Json(false)).is_boolean(), "true or false");
    check("state", state != event.end() && state->is_string() &&
                       (*state == "open" || *state == "not_started" || *state == "ended" || *state == "no_credit"),
          "one of open, not_started, ended, no_credit");
    check("duration", event.value("duration", Json(0)).is_number_integer(), "a whole number of minutes");
    check("brandFile", event.value("brandFile", Json("")).is_string(), "a file name");
    check("brandDisposition", event.value("brandDisposition", Json("")).is_string(), "a header value");
    check("studentImageFile", event.value("studentImageFile", Json("")).is_string(), "a file name");
    check("scanImages", textList("scanImages"), "a list of file names");
    check("recordingPrograms", textList("recordingPrograms"), "a list of program names");
    check("examData", event.value("examData", Json::object()).is_object(), "an object");
    // The trimmed code replaces the one given, so the stored event agrees with its key.
    event["code"] = key;
    std::lock_guard lock(mutex_);
    // Set once, by the first event ever stored; later upserts never change it.
    if (firstCode_.empty())
        firstCode_ = key;
    events_[key] = std::move(event);
}

// Returns a copy, so no reference into the guarded map escapes the lock.
std::optional<Json> Events::find(const std::string& code) const
{
    std::lock_guard lock(mutex_);
    auto it = events_.find(trimmed(code));
    if (it == events_.end())
        return std::nullopt;
    return it->second;
}

// Prefers the first trial event in code order, then the first event ever stored, and with no
// events at all an object with an empty code.
Json Events::fallback() const
{
    std::lock_guard lock(mutex_);
    for (const auto& [code, event] : events_)
        if (event.value("trial", false))
            return event;
    auto it = events_.find(firstCode_);
    return it != events_.end() ? it->second : Json{{"code", ""}};
}

// In code order, as the map sorts keys, not in the order events were added.
Json Events::list() const
{
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& [code, event] : events_)
        out.push_back(event);
    return out;
}

Json Events::global(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = globals_.find(key);
    // A key that is absent gives a null Json.
    return it == globals_.end() ? Json() : *it;
}

// Absolute names are kept; relative ones are joined to the folder of the last loaded file, which
// stays empty when nothing was loaded.
std::filesystem::path Events::resolve(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const std::filesystem::path p(name);
    return p.is_absolute() ? p : baseDir_ / p;
}

// Defaults are overridden by any member of the event except server members; eve_name falls back to
// "Event <code>", and allowed_w and allowed_p given as arrays become list text while strings pass
// unchanged.
Json Events::answerMembers(const Json& event)
{
    Json out = {
        {"status", "success"},      {"exam", true},           {"event_type", true},        {"id", ""},
        {"recording_type", "0"},    {"microphone", true},     {"face_rec", true},          {"is_monitor", true},
        {"word_file", false},       {"excel_file", false},    {"scanning", false},         {"same_prof", false},
        {"manual_approve", false},  {"allowed_w", "[]"},      {"allowed_p", "[]"},         {"proctor_only", false},
        {"proctor_method_int", 1},  {"recording_programs", true}, {"mobile", false},       {"remove_if_no_person", false},
        {"with_url", false},        {"brand", false},         {"resend_start", true},      {"access_type", 1},
        {"duration", 60},
    };
    for (const auto& [key, value] : event.items())
        if (!isServerMember(key))
            out[key] = value;
    if (!out.contains("eve_name"))
        out["eve_name"] = "Event " + event.value("code", std::string());
    for (const char* key : {"allowed_w", "allowed_p"})
        if (out[key].is_array())
            out[key] = listText(out[key]);
    return out;
}

} // namespace veyla::devserver
