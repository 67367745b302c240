#pragma once

#include "screens/ExamWindow.h"

#ifndef Q_MOC_RUN
#include "checks/SettingsTutorial.h"
#include <functional>
#include <memory>
#endif

class QLabel;

namespace veyla::desktop {

class Button;
class CheckServices;
class Client;
class Label;

// The permissions tutorial in the check window: where the screen may not be recorded or the
// window in front not read (no EWMH window manager, Wayland), it shows how to allow it, waits,
// counts down and goes on to the dashboard.
class SettingsTutorialVC : public ExamWindow {
    Q_OBJECT
public:
    struct HandOver {
        std::function<void(QWidget* tutorial)> showDashboard;
        std::function<void(QWidget* tutorial, SettingsTutorial::Settings)> replaceWith;
    };
    SettingsTutorialVC(CheckServices& services, SettingsTutorial::Settings settings, HandOver handOver, QWidget* parent = nullptr);
    ~SettingsTutorialVC() override;

    // The step pictures, drawn by the client (a picture per name).
    static QPixmap picture(const QString& name);

    SettingsTutorial& tutorial() { return *tutorial_; }
    Label* headline;
    Label* instruction;
    QLabel* imageView;
    Button* button;
    QString imageName;

private:
    HandOver handOver_;
    std::unique_ptr<SettingsTutorial> tutorial_;
    bool started_ = false;
};

} // namespace veyla::desktop
