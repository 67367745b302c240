#pragma once

#include "broker/MQTT.h"
#include "checks/ChecksFlow.h"
#include "checks/DeviceScaner.h"
#include "checks/SettingsTutorial.h"
#include "dashboard/ExamViewController.h"
#include "exammode/SharedSources.h"
#include "exam/NetworkExamServer.h"
#include "face/FaceMatcher.h"
#include "face/YuNetFaceFinder.h"
#include "linux/EwmhWindowSource.h"
#include "linux/FFmpegCamera.h"
#include "linux/LinuxDevicePresence.h"
#include "linux/PulseMicrophone.h"
#include "linux/XcbScreenSource.h"
#include "media/ChildProcessRunner.h"
#include "monitor/Camera.h"
#include "monitor/Microhone.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorRoster.h"
#include "monitor/MonitorStream.h"
#include "monitor/MonitorWindow.h"
#include "monitor/NetworkEvidenceServer.h"
#include "monitor/ScreenWatch.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla::desktop {

class Client;

// What the pre-exam checks use of the machine and the session: the camera and microphone with
// their monitors, the screen and window sources, the face matcher, the broker channel, the
// waivers, the automation state and the device watcher. Made once by the client; the exam
// window takes the same objects over.
class CheckServices {
public:
    struct Options {
        std::optional<FFmpegCamera::Input> camera;     // default: the machine's camera (VEYLA_CAMERA in development)
        std::string pulseServer;                       // default: PULSE_SERVER or the user's
        std::optional<int> brokerPort;                 // default: 8883
        std::optional<std::string> certificateFolder;  // default: the resources
        std::string display;                           // default: DISPLAY
        std::function<bool()> isVirtualMachine;        // default: the machine's own answer
    };

    CheckServices(Client& client, Options options);
    ~CheckServices();

    // The check sequence's parts for a check screen.
    ChecksFlow::Parts flowParts();
    // The screen test ("" when the display can be grabbed) and the automation test (EWMH).
    std::optional<std::string> screenRecordingError();
    void testAutomation(std::function<void(bool)> done);
    void connectBroker(std::function<void(const std::optional<AppError>&)> done);
    bool hasCamera() { return devices_.hasCamera(); }
    // The camera test: the camera's start and face verification against the session's face.
    void checkCamera(Monitor::Camera::StatusHandler done);

    Client& client() { return client_; }
    Monitor::Camera& camera() { return *cameraMonitor_; }
    Monitor::Microhone& microphone() { return *microphoneMonitor_; }
    platform::CameraSource& cameraSource() { return *cameraSource_; }
    // The camera and microphone as the monitors hold them; the answer recorders tap the same
    // devices through these, so the monitors keep their pictures and sound while an answer records.
    SharedCamera& sharedCamera() { return sharedCamera_; }
    SharedMicrophone& sharedMicrophone() { return sharedMicrophone_; }
    MQTT& broker() { return *broker_; }
    DeviceWaivers& waivers() { return waivers_; }
    AutomationState& automation() { return automation_; }
    DeviceScaner& deviceScaner() { return scaner_; }
    FaceMatcher& matcher() { return matcher_; }
    YuNetFaceFinder& faces() { return faces_; }
    LinuxDevicePresence& devices() { return devices_; }
    // The exam window's hooks over this same broker and these same monitors.
    ExamViewController::Monitoring examMonitoring();
    // Where the monitors' warnings and removals go during the exam (none before it).
    void setMonitorWindow(std::function<MonitorWindow*()> window);
    // The exam's last-five-minutes recording.
    void startScreenRecording();
    // The screen and program monitors, once the exam window asked for its hooks.
    ScreenWatch* screenWatch() { return watch_.get(); }

    // The face-scan and camera-test windows, made once and kept; they go with these services.
    QPointer<QWidget> scanWindow;
    QPointer<QWidget> cameraTestWindow;

private:
    class ExamWindowRelay;
    // The companion's state message; `endExam` tells the phone the exam is over.
    void publishCompanion(bool endExam);

    Client& client_;
    Options options_;
    ChildProcessRunner runner_;
    NetworkExamServer examServer_;
    NetworkEvidenceServer evidence_;
    std::unique_ptr<ExamWindowRelay> window_;
    std::unique_ptr<Monitor::Context> context_;
    YuNetFaceFinder faces_;
    FaceMatcher matcher_;
    DeviceWaivers waivers_;
    LinuxDevicePresence devices_;
    std::unique_ptr<FFmpegCamera> cameraSource_;
    PulseMicrophone microphoneSource_;
    SharedCamera sharedCamera_;
    SharedMicrophone sharedMicrophone_;
    XcbScreenSource screen_;
    EwmhWindowSource windows_;
    std::unique_ptr<Monitor::Camera> cameraMonitor_;
    std::unique_ptr<Monitor::Microhone> microphoneMonitor_;
    std::unique_ptr<MQTT> broker_;
    std::unique_ptr<Monitor::MonitorStream> stream_;
    std::unique_ptr<ScreenWatch> watch_;
    std::unique_ptr<MonitorRoster> roster_;
    std::shared_ptr<int> examListener_ = std::make_shared<int>(0); // the exam window's broker observer
    AutomationState automation_;
    DeviceScaner scaner_;
};

} // namespace veyla::desktop
