#pragma once

#include "model/JsonReaders.h"
#include "model/Response.h"

#include <optional>
#include <string>
#include <vector>

namespace veyla {

// The screen-recording programs an event forbids, and which of them run now.
namespace RecordingPrograms {

// A running program: its shown name and its identity (desktop-file id, WM_CLASS or executable name).
struct Program {
    std::optional<std::string> name;
    std::string identity;
};

// "recording_programs_list": entries separated by "@#@", kept lower-cased and trimmed,
// empty entries dropped. An answer without the member gives an empty list.
std::vector<std::string> fromAnswer(const Json& answer);

// The running programs that the event forbids and does not allow, in the order given;
// none when the event may record the screen.
std::vector<Program> running(const Response::Event& event, const std::vector<Program>& programs);

// The names for the alert, joined by ", " (a missing name is empty text).
std::string names(const std::vector<Program>& programs);

} // namespace RecordingPrograms
} // namespace veyla
