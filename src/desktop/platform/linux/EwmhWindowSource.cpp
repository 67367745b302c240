#include "linux/EwmhWindowSource.h"

#include "linux/DisplaySession.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace veyla::desktop {

namespace fs = std::filesystem;

struct EwmhWindowSource::Connection {
    xcb_ewmh_connection_t ewmh{};
    int screen = 0;
    bool initialized = false;
    ~Connection()
    {
        if (initialized)
            xcb_ewmh_connection_wipe(&ewmh);
        if (ewmh.connection)
            xcb_disconnect(ewmh.connection);
    }
    xcb_connection_t* c() const { return ewmh.connection; }
};

EwmhWindowSource::EwmhWindowSource(std::string display, fs::path proc) : display_(std::move(display)), proc_(std::move(proc)) {}

EwmhWindowSource::~EwmhWindowSource() = default;

bool EwmhWindowSource::connect(std::string& error)
{
    if (connection_ && !xcb_connection_has_error(connection_->c()))
        return true;
    const bool lost = connection_ != nullptr;
    connection_.reset();
    auto conn = std::make_unique<Connection>();
    conn->ewmh.connection = connectDisplay(display_, lost, conn->screen, error);
    if (!conn->ewmh.connection)
        return false;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(conn->c(), &conn->ewmh);
    // init_atoms took the connection over; keep ours until the atoms are in.
    xcb_connection_t* raw = conn->ewmh.connection;
    if (!xcb_ewmh_init_atoms_replies(&conn->ewmh, cookies, nullptr)) {
        conn->ewmh.connection = raw;
        error = "Cannot read the window manager's atoms";
        return false;
    }
    conn->initialized = true;
    connection_ = std::move(conn);
    return true;
}

namespace {

std::string readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr);
    if (!reply)
        return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

std::string readLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

platform::ProcessInfo EwmhWindowSource::process(int pid) const
{
    platform::ProcessInfo info;
    info.pid = pid;
    if (pid <= 0)
        return info;
    const fs::path folder = proc_ / std::to_string(pid);
    info.name = readLine(folder / "comm");
    std::error_code ec;
    const fs::path exe = fs::read_symlink(folder / "exe", ec);
    if (!ec)
        info.executable = exe.filename().string();
    return info;
}

platform::WindowInfo EwmhWindowSource::describe(std::uint32_t window)
{
    xcb_connection_t* c = connection_->c();
    auto& ewmh = connection_->ewmh;
    platform::WindowInfo info;
    info.id = window;
    info.title = readProperty(c, window, ewmh._NET_WM_NAME, ewmh.UTF8_STRING);
    if (info.title.empty())
        info.title = readProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    // WM_CLASS holds "instance\0Class\0".
    const std::string wmClass = readProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto nul = wmClass.find('\0');
    info.instance = wmClass.substr(0, nul);
    if (nul != std::string::npos) {
        std::string rest = wmClass.substr(nul + 1);
        info.className = rest.substr(0, rest.find('\0'));
    }
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr)) {
        const auto p = process(static_cast<int>(pid));
        info.pid = p.pid;
        info.processName = p.name;
        info.executable = p.executable;
    }
    return info;
}

std::optional<platform::WindowInfo> EwmhWindowSource::frontWindow(std::string& error)
{
    std::lock_guard lock(mutex_);
    if (!connect(error))
        return std::nullopt;
    auto& ewmh = connection_->ewmh;
    const int screen = connection_->screen;
    xcb_window_t check = 0;
    if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, ewmh.screens[screen]->root), &check,
                                                nullptr)) {
        if (xcb_connection_has_error(connection_->c())) {
            connection_.reset();
            error = "The X display went away";
        } else {
            error = "No EWMH window manager is running, so the window in front cannot be read";
        }
        return std::nullopt;
    }
    xcb_window_t active = 0;
    if (!xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, screen), &active, nullptr) || active == 0)
        return std::nullopt;
    return describe(active);
}

std::vector<platform::WindowInfo> EwmhWindowSource::windows(std::string& error)
{
    std::lock_guard lock(mutex_);
    std::vector<platform::WindowInfo> out;
    if (!connect(error))
        return out;
    auto& ewmh = connection_->ewmh;
    xcb_ewmh_get_windows_reply_t list{};
    if (!xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, connection_->screen), &list, nullptr)) {
        if (xcb_connection_has_error(connection_->c())) {
            connection_.reset();
            error = "The X display went away";
        } else {
            error = "No EWMH window manager is running, so the window list cannot be read";
        }
        return out;
    }
    for (std::uint32_t i = 0; i < list.windows_len; ++i)
        out.push_back(describe(list.windows[i]));
    xcb_ewmh_get_windows_reply_wipe(&list);
    return out;
}

std::vector<platform::ProcessInfo> EwmhWindowSource::runningPrograms()
{
    std::vector<platform::ProcessInfo> out;
    std::error_code ec;
    for (fs::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto info = process(std::stoi(name));
        if (!info.name.empty())
            out.push_back(std::move(info));
    }
    return out;
}

} // namespace veyla::desktop
