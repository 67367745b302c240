#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace veyla {

// The few values kept between runs (last event code and name), in one small file that is
// replaced atomically on every write, so a crash never leaves a torn file behind.
class LocalStore {
public:
    enum class Key { eventCode, eventUserName };
    // The stored key texts: "event.code", "event.user.name".
    static std::string rawValue(Key key);

    // $XDG_CONFIG_HOME/veyla, else ~/.config/veyla.
    static std::filesystem::path defaultRoot();

    explicit LocalStore(std::filesystem::path root = defaultRoot());

    // Stores the value, or removes the key when the value is absent, and writes the file
    // through before returning. Returns false when the file could not be written.
    bool set(const std::optional<std::string>& value, Key key);
    std::optional<std::string> value(Key key) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::map<std::string, std::string> load() const;

    std::filesystem::path root_;
    std::filesystem::path file_;
    mutable std::mutex mutex_; // serialises reads and rewrites of file_
};

} // namespace veyla
