/*
 * Implements the desktop side of the exam. showDashboard creates the ExamDashboard with its
 * ExamViewController and a DashboardVC, wires the screen's buttons and close check to the
 * controller, and opens the screen in a StandardWindow, which then becomes the ExamDashboard's
 * parent. The controller drives the UI back through the DashboardView and MonitorWindow methods
 * here, which update the dashboard or bring up side windows. The messenger, instructor, notice and
 * warning windows are made on first use and kept across closes by keep. They are tracked through
 * QPointers, and the destructor deletes them. The removal window is built by hand, because its
 * close button is withheld until its content reports that it may close.
 */
#include "exam/ExamDashboard.h"

#include "exam/DashboardVC.h"
#include "exam/MessangerVC.h"
#include "exam/NotificationFromInstructorVC.h"
#include "exam/NotificationVC.h"
#include "exam/RecordSessionWarningVC.h"
#include "exam/StudentRemovedMessageVC.h"
#include "kit/AlertSheet.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"
#include "kit/WindowHints.h"
#include "model/Response.h"

#include <QDesktopServices>
#include <QLayout>
#include <QLabel>
#include <QUrl>

namespace veyla::desktop {

namespace {

// The standard window insets its frame by 50 on every side, which leaves the small message
// windows too low for a message of a few lines: they grow to what their text needs.
void fitHeight(QWidget* window)
{
    // Only layouts that report height-for-width are asked, and the window only grows. A window of
    // 450 x 140 whose layout needs 190 becomes 450 x 190.
    if (auto* layout = window->layout(); layout && layout->hasHeightForWidth()) {
        const int needed = layout->heightForWidth(window->width());
        if (needed > window->height())
            window->resize(window->width(), needed);
    }
}

void bringToFront(QWidget* window)
{
    // showNormal first restores a minimised or hidden window; raise and activateWindow then put it
    // on top and give it focus.
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

ExamDashboard::ExamDashboard(Parts parts) : parts_(std::move(parts))
{
    // The controller gets *this as its view and chat_ as its chat. parts_ and chat_ are declared
    // before controller_, so both are constructed before it.
    controller_ = std::make_shared<ExamViewController>(ExamViewController::Services{
        parts_.loop, parts_.session, parts_.exam, parts_.constants, parts_.logger, parts_.server, parts_.browser, *this, chat_,
        parts_.monitoring, parts_.devices});
}

ExamDashboard::~ExamDashboard()
{
    // keep turns off delete-on-close, so closing never frees these windows; they are deleted here.
    // data() is null for any that are already gone, and deleting null does nothing.
    for (auto* w : {messenger_.data(), instructor_.data(), notice_.data(), removal_.data(), warning_.data()})
        delete w;
}

ExamDashboard* ExamDashboard::showDashboard(Parts parts)
{
    auto* self = new ExamDashboard(std::move(parts));
    auto* screen = new DashboardVC();
    self->dashboard_ = screen;
    // Without an event, both document buttons are hidden and event() is not read.
    const bool hasEvent = self->parts_.session.hasEvent();
    screen->setDocumentsAllowed(hasEvent && self->parts_.session.event().canUseWordFile,
                                hasEvent && self->parts_.session.event().canUseExcelFile);
    ExamViewController* controller = self->controller_.get();
    // The lambdas hold the raw controller pointer. It stays valid as long as self, which is
    // destroyed with window_ once it is reparented below.
    screen->didTappedWord = [controller] { controller->openDocument(ExamViewController::Document::word); };
    screen->didTappedExcel = [controller] { controller->openDocument(ExamViewController::Document::excel); };
    screen->didTappedChat = [self] { self->showMessenger(); };
    screen->canClose = [controller] { return controller->windowCanClose(); };
    // 703 x 521, floating, on every desktop; the exam refuses its close while it runs.
    self->window_ = StandardWindow::openScreenWindow(screen, screen->title);
    self->window_->windowDelegate = screen;
    self->window_->warningAlert = true;
    self->window_->canCancelOperation = true;
    // With the window as its parent, the ExamDashboard, and with it controller_, is destroyed
    // together with the window.
    self->setParent(self->window_);
    connect(screen, &ExamWindow::appeared, self, [controller] { controller->appear(); });
    // If the screen has already appeared while it was opening, the signal fired before the connect
    // above, so appear is called directly.
    if (screen->state == ExamWindow::State::appeared)
        controller->appear();
    return self;
}

Window* ExamDashboard::keep(Window* window, const QString& title)
{
    // With delete-on-close off, closing only hides the window, and the same window, with its
    // state, comes back the next time it is shown.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(title);
    return window;
}

// DashboardView

void ExamDashboard::setDashboardShown(bool shown)
{
    if (dashboard_)
        dashboard_->setDashboardShown(shown);
}

void ExamDashboard::setSpinning(bool spinning)
{
    if (dashboard_)
        dashboard_->loadingIndicator->setSpinning(spinning);
}

void ExamDashboard::setStatus(const std::string& text)
{
    if (dashboard_)
        dashboard_->setStatus(QString::fromStdString(text));
}

void ExamDashboard::showAlert(const std::string& text)
{
    AlertSheet::alert(window_, QString::fromStdString(text));
}

void ExamDashboard::confirm(const std::string& message, std::function<void(bool)> answer)
{
    AlertSheet::Request request;
    request.message = QString::fromStdString(message);
    request.buttons = {QStringLiteral("Ok"), QStringLiteral("Cancel")};
    request.warning = true;
    // Only "Ok" counts as yes; Cancel gives false. An empty answer callback is skipped.
    AlertSheet::show(window_, request, [answer = std::move(answer)](const QString& button) {
        if (answer)
            answer(button == QLatin1String("Ok"));
    });
}

void ExamDashboard::stepAside()
{
    // Linux has no hidden Dock to tell the two cases apart: the window goes down to the task bar.
    if (window_)
        window_->showMinimized();
}

void ExamDashboard::showMessenger()
{
    // Built once; later calls only bring the existing window forward.
    if (!messenger_) {
        MessangerVC::Actions actions;
        ExamViewController* controller = controller_.get();
        actions.send = [controller](const std::string& text) { return controller->sendChat(text); };
        actions.seen = [controller] { controller->chatWasSeen(); };
        actions.studentPicture = parts_.studentPicture;
        auto* vc = new MessangerVC(chat_, std::move(actions));
        messenger_ = keep(StandardWindow::open(vc, QSize(528, 560)), vc->title);
    }
    bringToFront(messenger_);
}

void ExamDashboard::showInstructorMessage(const std::string& text)
{
    if (!instructor_) {
        auto* vc = new NotificationFromInstructorVC();
        instructor_ = keep(StandardWindow::open(vc, QSize(450, 142)), vc->title);
    }
    bringToFront(instructor_);
    if (auto* vc = qobject_cast<NotificationFromInstructorVC*>(instructor_->content()))
        vc->setMessage(QString::fromStdString(text));
    // The new message may need more lines than the window's current height allows.
    fitHeight(instructor_);
}

void ExamDashboard::clearInstructorMessage()
{
    if (!instructor_)
        return;
    // The window is left as it is; only its message is cleared.
    if (auto* vc = qobject_cast<NotificationFromInstructorVC*>(instructor_->content()))
        vc->setMessage(std::nullopt);
}

void ExamDashboard::showRemoval(const std::string& message, std::function<bool()> canClose)
{
    // There is at most one removal window: a second call brings it forward and ignores the new
    // message and canClose.
    if (removal_) {
        bringToFront(removal_);
        return;
    }
    auto* vc = new StudentRemovedMessageVC(QString::fromStdString(message), std::move(canClose));
    auto* window = new Window();
    // CustomizeWindowHint without WindowCloseButtonHint leaves only the title and the minimise
    // button, so the student cannot close the window.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    window->setContent(vc);
    window->windowDelegate = vc;
    window->setWindowTitle(vc->title);
    window->setGeometry(StandardWindow::centred(QSize(400, 80)));
    QPointer<Window> guarded(window);
    // Changing a shown window's flags hides it in Qt, so after the close button is added back the
    // window is shown again and the keep-above hint is applied again.
    connect(vc, &StudentRemovedMessageVC::becameClosable, window, [guarded] {
        if (!guarded)
            return;
        // The close button comes back once everything has been sent.
        guarded->setWindowFlag(Qt::WindowCloseButtonHint, true);
        guarded->show();
        WindowHints::keepAboveOnAllDesktops(guarded);
    });
    removal_ = window;
    WindowHints::keepAboveOnAllDesktops(window);
    window->show();
    WindowHints::keepAboveOnAllDesktops(window);
    bringToFront(window);
}

void ExamDashboard::showNotice()
{
    // The beep plays on every call, even when the notice window already exists.
    parts_.sounds.play("beep_sound");
    if (!notice_) {
        auto* vc = new NotificationVC();
        notice_ = keep(StandardWindow::open(vc, QSize(450, 140)), vc->title);
        // Grown only when first made; later calls reuse the window at that size.
        fitHeight(notice_);
    }
    bringToFront(notice_);
}

void ExamDashboard::closeSideWindows()
{
    // The removal window is not in this list, so it stays open.
    for (auto* w : {messenger_.data(), instructor_.data(), warning_.data(), notice_.data()})
        if (w)
            w->close();
}

bool ExamDashboard::openDocument(const std::filesystem::path& file)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

// MonitorWindow

bool ExamDashboard::isDashboardShown() const
{
    // True only while the dashboard screen is still the window's content.
    return window_ && dashboard_ && window_->content() == dashboard_;
}

void ExamDashboard::showWarning(int kind)
{
    // A kind with no message is ignored, and no window is opened.
    const QString text = RecordSessionWarningVC::message(kind);
    if (text.isEmpty())
        return;
    auto* vc = warning_ ? qobject_cast<RecordSessionWarningVC*>(warning_->content()) : nullptr;
    if (!vc) {
        vc = new RecordSessionWarningVC();
        vc->setLabelText(text);
        // 332 x 164 on screen: the message of four lines needs all of it.
        warning_ = keep(StandardWindow::open(vc, QSize(332 + 100, 164 + 100)), vc->title);
    } else {
        vc->setLabelText(text);
    }
    // Refitted on every call, because a new message may wrap to more lines.
    fitHeight(warning_);
    bringToFront(warning_);
}

void ExamDashboard::removeStudent()
{
    // Removing the student is left to the controller, which ends the exam.
    controller_->endExam();
}

void ExamDashboard::showError(const std::string& text)
{
    AlertSheet::alert(window_, QString::fromStdString(text));
}

void ExamDashboard::showPairing(const std::string& pairingText)
{
    if (parts_.showPairing)
        parts_.showPairing(pairingText);
}

} // namespace veyla::desktop
