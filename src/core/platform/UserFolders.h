#pragma once

#include <filesystem>

namespace veyla::platform {

// The user's home folder: $HOME, else the password database's entry; empty when neither.
std::filesystem::path homeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder + ".config".
std::filesystem::path configFolder();

} // namespace veyla::platform
