#pragma once

#include <filesystem>

namespace veyla::platform {

// The user's home folder: $HOME, else the password database's entry; empty when neither.
std::filesystem::path homeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder + ".config".
std::filesystem::path configFolder();

// $XDG_STATE_HOME when it is an absolute path, else the home folder + ".local/state".
std::filesystem::path stateFolder();

} // namespace veyla::platform
