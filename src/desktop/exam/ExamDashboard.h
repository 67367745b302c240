#pragma once

#ifndef Q_MOC_RUN
#include "dashboard/ExamViewController.h"
#include "monitor/MonitorWindow.h"
#include "platform/SoundPlayer.h"
#endif

#include "exam/DashboardVC.h"
#include "kit/Window.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>

namespace veyla::desktop {

class MessangerVC;
class NotificationFromInstructorVC;
class NotificationVC;
class RecordSessionWarningVC;
class StudentRemovedMessageVC;

// The exam window with its side windows: the dashboard, the messenger, the instructor's
// message, the scan notice, the removal and the recorded-session warning. It is the desktop
// side of the exam window's controller and the window the monitors warn through.
class ExamDashboard final : public QObject, public DashboardView, public MonitorWindow {
    Q_OBJECT
public:
    struct Parts {
        platform::MainLoop& loop;
        Response& session;
        Exam& exam;
        GlobalConstants& constants;
        Logger& logger;
        DashboardServer& server;
        ExamBrowser& browser;
        platform::SoundPlayer& sounds;
        ExamViewController::Monitoring monitoring{};
        platform::DevicePresence* devices = nullptr;
        std::function<QPixmap()> studentPicture{};
        std::function<void(const std::string&)> showPairing{};
    };

    // The exam window, shown; it and its controller live as long as the window.
    static ExamDashboard* showDashboard(Parts parts);
    ~ExamDashboard() override;

    ExamViewController& controller() { return *controller_; }
    Chat& chat() { return chat_; }
    Window* window() const { return window_; }
    DashboardVC* dashboard() const { return dashboard_; }
    Window* messengerWindow() const { return messenger_; }
    Window* instructorWindow() const { return instructor_; }
    Window* noticeWindow() const { return notice_; }
    Window* removalWindow() const { return removal_; }
    Window* warningWindow() const { return warning_; }

    // DashboardView
    void setDashboardShown(bool shown) override;
    void setSpinning(bool spinning) override;
    void setStatus(const std::string& text) override;
    void showAlert(const std::string& text) override;
    void confirm(const std::string& message, std::function<void(bool)> answer) override;
    void stepAside() override;
    void showMessenger() override;
    void showInstructorMessage(const std::string& text) override;
    void clearInstructorMessage() override;
    void showRemoval(const std::string& message, std::function<bool()> canClose) override;
    void showNotice() override;
    void closeSideWindows() override;
    bool openDocument(const std::filesystem::path& file) override;

    // MonitorWindow
    bool isDashboardShown() const override;
    void showWarning(int kind) override;
    void removeStudent() override;
    void showError(const std::string& text) override;
    void showPairing(const std::string& pairingText) override;

private:
    explicit ExamDashboard(Parts parts);
    // A side window made once and kept: closing it hides it.
    static Window* keep(Window* window, const QString& title);

    Parts parts_;
    Chat chat_;
    std::shared_ptr<ExamViewController> controller_;
    QPointer<Window> window_;
    QPointer<DashboardVC> dashboard_;
    QPointer<Window> messenger_;
    QPointer<Window> instructor_;
    QPointer<Window> notice_;
    QPointer<Window> removal_;
    QPointer<Window> warning_;
};

} // namespace veyla::desktop
