/*
 * Opens the client's floating windows. makeWindow wraps the content in a self-deleting Window with
 * title, close and minimise buttons. present sets the geometry, keeps the window above others and
 * on every desktop, shows and activates it, then recentres its frame. open and openScreenWindow
 * differ in size, title and whether closing asks first.
 */
#include "kit/StandardWindow.h"

#include "kit/Window.h"
#include "kit/WindowHints.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace veyla::desktop {

namespace {

// The window manager adds its frame once the window is mapped; the frame, not the content,
// is what sits in the centre.
void centreFrame(Window* window)
{
    QPointer<Window> guarded(window);
    // The check also skips a window that has been hidden by the time the timer fires.
    auto centre = [guarded] {
        if (guarded && guarded->isVisible())
            guarded->move(StandardWindow::centred(guarded->frameGeometry().size()).topLeft());
    };
    // Two tries, when the event loop next runs and again after 250 ms; each recentres only a
    // window still visible.
    QTimer::singleShot(0, window, centre);
    QTimer::singleShot(250, window, centre);
}

Window* makeWindow(QWidget* content)
{
    auto* window = new Window();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->warningAlert = true;
    window->canCancelOperation = true;
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    window->setContent(content);
    return window;
}

Window* present(Window* window, const QRect& geometry)
{
    window->setGeometry(geometry);
    // The hints are set before showing and again after, when the native window exists.
    WindowHints::keepAboveOnAllDesktops(window);
    window->show();
    WindowHints::keepAboveOnAllDesktops(window);
    window->raise();
    window->activateWindow();
    centreFrame(window);
    return window;
}

} // namespace

QRect StandardWindow::centred(QSize size)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the rectangle starts at the origin.
    if (!screen)
        return QRect(QPoint(0, 0), size);
    const QRect visible = screen->availableGeometry();
    // A 1920x1080 area at the origin and the 703x521 screen window give a top-left of (609, 279).
    return QRect(visible.topLeft() + QPoint(visible.width() / 2 - size.width() / 2, visible.height() / 2 - size.height() / 2), size);
}

Window* StandardWindow::open(QWidget* content, QSize size)
{
    auto* window = makeWindow(content);
    // Only a content that is a WindowDelegate gets to decide on closing; other contents leave the
    // window's default.
    if (auto* delegate = dynamic_cast<WindowDelegate*>(content))
        window->windowDelegate = delegate;
    window->warningAlert = false;
    // The frame first takes the size asked for, then is inset by 50 on every side.
    return present(window, centred(size).adjusted(50, 50, -50, -50));
}

Window* StandardWindow::openScreenWindow(QWidget* content, const QString& title)
{
    auto* window = makeWindow(content);
    window->setWindowTitle(title);
    return present(window, centred(QSize(screenWidth, screenHeight)));
}

} // namespace veyla::desktop
