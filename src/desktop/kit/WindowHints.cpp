#include "kit/WindowHints.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace veyla::desktop {

namespace {

constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

} // namespace

void WindowHints::keepAboveOnAllDesktops(QWidget* window)
{
    if (!window)
        return;
    if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        const bool visible = window->isVisible();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true); // hides a shown window
        if (visible)
            window->show();
    }
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    xcb_ewmh_connection_t ewmh;
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr))
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Before mapping the window manager reads the properties; afterwards it takes requests.
    xcb_atom_t states[] = {ewmh._NET_WM_STATE_ABOVE, ewmh._NET_WM_STATE_STICKY};
    xcb_ewmh_set_wm_state(&ewmh, id, 2, states);
    xcb_ewmh_set_wm_desktop(&ewmh, id, allDesktops);
    if (window->isVisible()) {
        xcb_ewmh_request_change_wm_state(&ewmh, 0, id, XCB_EWMH_WM_STATE_ADD, ewmh._NET_WM_STATE_ABOVE,
                                         ewmh._NET_WM_STATE_STICKY, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
        xcb_ewmh_request_change_wm_desktop(&ewmh, 0, id, allDesktops, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    }
    xcb_flush(connection);
    xcb_ewmh_connection_wipe(&ewmh);
    if (window->isVisible() && !window->property("veyla.hintsRepeated").toBool()) {
        // Qt writes its own state list when it maps the window, and the window manager only
        // takes requests for mapped windows: ask once more when mapping surely happened.
        window->setProperty("veyla.hintsRepeated", true);
        QPointer<QWidget> guarded(window);
        QTimer::singleShot(250, window, [guarded] { keepAboveOnAllDesktops(guarded); });
    }
}

bool WindowHints::activateWindowsOf(long pid)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    xcb_ewmh_connection_t ewmh;
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr))
        return false;
    bool found = false;
    xcb_ewmh_get_windows_reply_t clients;
    if (xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, 0), &clients, nullptr)) {
        for (std::uint32_t i = 0; i < clients.windows_len; ++i) {
            std::uint32_t windowPid = 0;
            if (!xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, clients.windows[i]), &windowPid, nullptr) ||
                static_cast<long>(windowPid) != pid)
                continue;
            xcb_ewmh_request_change_active_window(&ewmh, 0, clients.windows[i], XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                  XCB_CURRENT_TIME, XCB_NONE);
            found = true;
        }
        xcb_ewmh_get_windows_reply_wipe(&clients);
    }
    xcb_flush(connection);
    xcb_ewmh_connection_wipe(&ewmh);
    return found;
}

} // namespace veyla::desktop
