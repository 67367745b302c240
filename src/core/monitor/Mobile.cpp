/*
 * Follows the companion phone through its messages. Each message marks the phone online and,
 * through silenceCheck, arms a 70-second timer whose firing shows the pairing window again.
 * Minimized and dark states go through period(): entering one records its start, warns on the
 * dashboard and alerts the instructor over the broker, and leaving one adds a report row. stream()
 * switches camera and screen streaming and tells the phone. stopAndCompose composes the companion
 * recording before handing on to the screen's.
 */
#include "monitor/Mobile.h"

#include "exam/Exam.h"
#include "model/Response.h"
#include "monitor/Camera.h"
#include "monitor/Screen.h"
#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"

#include <iostream>

namespace veyla {

namespace fs = std::filesystem;

Monitor::Mobile::Mobile(Context& context, Channel& channel, MonitorWindow& window, Camera& camera, Screen& screen)
    : context_(context), channel_(channel), window_(window), camera_(camera), screen_(screen)
{
}

Monitor::Mobile::~Mobile()
{
    *alive_ = false;
}

void Monitor::Mobile::mobileOn()
{
    isOnline = true;
    silenceCheck();
}

void Monitor::Mobile::setAppMinimized(bool value)
{
    appMinimized = value;
    isOnline = true;
    silenceCheck();
    period(value, appMinimizedStartTime, MonitorWindow::companionMinimized, "0", "Mobile Companion is Minimized");
}

void Monitor::Mobile::setDarkMode(bool value)
{
    isDark = value;
    isOnline = true;
    silenceCheck();
    period(value, isDarkStartTime, MonitorWindow::companionDark, "1", "Mobile Companion Frame is Dark");
}

// Nothing happens while the broker is disconnected.
void Monitor::Mobile::silenceCheck()
{
    if (!channel_.isConnected())
        return;
    if (isOnline) {
        // While the phone is online, each message stores a new 70-second timer in `timer`; when it
        // fires, isOnline goes false and the second call shows the pairing text.
        timer = context_.loop.after(platform::seconds(silenceSeconds), [this] {
            isOnline = false;
            silenceCheck();
        });
        return;
    }
    timer.invalidate();
    window_.showPairing(context_.session.pairingText());
}

// A true value opens a period and alerts; a false value closes an open period with one report row.
void Monitor::Mobile::period(bool value, std::optional<platform::Clock::WallTime>& start, int warning, const char* message,
                             const char* description)
{
    const auto now = context_.loop.clock().wallNow();
    if (value) {
        start = now;
        if (window_.isDashboardShown())
            window_.showWarning(warning);
        alert(message);
        return;
    }
    if (!start)
        return;
    // Minimized and dark periods share this counter, so their rows are numbered together.
    ++mobileCheatAttempt;
    context_.exam.report.excel.push_back(
        ExamReport::Excel::make(ExamReport::CheatingType::mobileCompanionConnection, mobileCheatAttempt, *start, now, now, std::string(description)));
    // One row per period: a repeated "back to normal" report must not write it again.
    start.reset();
}

void Monitor::Mobile::alert(const char* message)
{
    const auto& event = context_.session.event();
    // The alert carries the student's name and code, the message code ("0" minimized, "1" dark)
    // and the local wall time.
    const Json json = {{"name", event.studentName},
                       {"stId", event.studentCode},
                       {"message", message},
                       {"ctime", DateFormatter("yyyy-MM-dd HH:mm:ss").string(context_.loop.clock().wallNow())},
                       {"message_type", "1"}};
    channel_.publish(json, MQTT::Publisher::online, [](const std::optional<AppError>& error) {
        if (error)
            std::cout << "Mobile Error while publishing online: " << error->text() << std::endl;
    });
}

void Monitor::Mobile::sendControl(bool endExam)
{
    // The message goes out only when the event allows a companion device.
    if (!context_.session.hasEvent() || !context_.session.event().mobile)
        return;
    const Json json = {{"online", true}, {"stream", context_.values.stream.load()}, {"monitor_type", context_.values.monitorType.load()},
                       {"End_Exam", endExam}};
    channel_.publish(json, MQTT::Publisher::mobileOnline, [](const std::optional<AppError>& error) {
        if (error)
            std::cout << "Mobile Error while publish online: " << error->text() << std::endl;
    });
}

void Monitor::Mobile::stream(bool value)
{
    context_.values.stream = value;
    sendControl(false);
    if (value) {
        camera_.startStreaming();
        screen_.startStreaming();
        isStreaming = true;
    } else {
        // Stopping invalidates the camera's streaming timer directly, while the screen goes
        // through its stopStreaming.
        camera_.streamingTimer.invalidate();
        screen_.stopStreaming();
        isStreaming = false;
    }
}

void Monitor::Mobile::stopAndCompose(std::function<void()> completion)
{
    // With streaming false, monitorFolder creates recordings/mobile<currentSession> and returns
    // it.
    const auto folder = monitorFolder(context_, "mobile", currentSession, false);
    Screen* screen = &screen_;
    auto then = [screen, completion = std::move(completion)] { screen->stopAndCompose(completion); };
    std::error_code ec;
    // monitorFolder makes the folder: only one holding pictures is composed.
    if (!folder || fs::is_empty(*folder, ec)) {
        // An empty folder is removed so it is not left behind, and the screen's composition runs
        // at once.
        if (folder)
            fs::remove(*folder, ec);
        then();
        return;
    }
    // The screen's composition and the caller's completion are handed to composeFolder as its
    // continuation.
    Screen::composeFolder(context_, *folder, "Record_mobile_" + std::to_string(currentSession), then);
}

} // namespace veyla
