/*
 * Drives the exam window from its first appearance to the end of the exam. appear starts the exam
 * on the server, or for event type 3 goes straight to the browser. startExamMonitoring then
 * uploads the start evidence, switches the monitors on, registers the broker listener that feeds
 * handler_ and starts the device watch. Exam calls back through ExamDelegate for status and
 * time-out, and through ExamEnding to tear things down in its own order. Each asynchronous
 * callback holds a weak copy of alive_ and returns once the controller is destroyed.
 */
#include "dashboard/ExamViewController.h"

#include "model/Response.h"
#include "storage/AtomicFile.h"
#include "storage/GlobalConstants.h"
#include "storage/ChildProcess.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include <system_error>

namespace veyla {

namespace fs = std::filesystem;

// s_ is declared before handler_, so the chat, loop and logger exist when handler_ takes
// references to them.
ExamViewController::ExamViewController(Services services)
    : s_(std::move(services)), handler_(*this, s_.chat, s_.loop.clock(), [this](const std::string& line) { s_.logger.log(line); })
{
    // Without a DevicePresence there is no watcher, and watchDevices later does nothing.
    if (s_.devices)
        watcher_ = std::make_unique<DeviceWatcher>(s_.loop, *s_.devices);
}

ExamViewController::~ExamViewController()
{
    *alive_ = false;
}

std::string ExamViewController::documentFailure(const std::string& name)
{
    return "Creating `" + name + "` is failed";
}

std::string ExamViewController::deviceGoneMessage(DeviceWatcher::Device device)
{
    return std::string("You are disabled the ") + (device == DeviceWatcher::Device::microphone ? "Mic" : "Camera") +
           ". So, You will be removed from the exam.";
}

void ExamViewController::appear()
{
    // Later calls do nothing, so the start runs once per controller.
    if (appeared_)
        return;
    appeared_ = true;
    // weak_from_this is empty unless the controller is owned by a shared_ptr.
    s_.exam.delegate = weak_from_this();
    s_.view.setDashboardShown(true);
    // Event type 3 skips the server start and the spinner. The dashboard is hidden again and the
    // exam is marked started before the browser opens.
    if (s_.session.eventType == 3) {
        // The quiz's attempt page starts the monitoring from the browser.
        s_.view.setDashboardShown(false);
        s_.exam.examDidStart();
        openBrowser();
        return;
    }
    s_.view.setSpinning(true);
    std::weak_ptr<bool> alive = alive_;
    // On error the alert is the only outcome: no monitoring, no browser, and appeared_ stays true,
    // so appear will not retry.
    s_.exam.start([this, alive](std::optional<AppError> error) {
        if (!alive.lock())
            return;
        s_.view.setSpinning(false);
        if (error) {
            s_.view.showAlert(error->what());
            return;
        }
        startExamMonitoring();
        openBrowser();
    });
}

void ExamViewController::openBrowser()
{
    std::optional<Url> start;
    if (s_.session.hasEvent())
        start = s_.session.event().url;
    s_.browser.openExam(start);
}

void ExamViewController::startExamMonitoring()
{
    // The quiz's attempt page may open many times; the monitors and the listener start once.
    if (monitoringStarted_)
        return;
    monitoringStarted_ = true;
    // Order: evidence, the online notice, the monitors, the listener, then the device watch.
    uploadStartEvidence();
    call(s_.monitoring.publishOnline);
    call(s_.monitoring.startMonitors);
    std::weak_ptr<bool> alive = alive_;
    call(s_.monitoring.listen, [this, alive](MQTT::Topic topic, const std::string& payload) {
        if (alive.lock())
            handler_.handle(topic, payload);
    });
    watchDevices();
}

void ExamViewController::uploadStartEvidence()
{
    // Only a face-and-ID picture that is a local path and still a regular file is uploaded, under
    // its own file name; otherwise it is skipped without a log.
    if (const auto& picture = s_.session.studentFaceAndIDURL; picture && picture->isFile()) {
        std::error_code ec;
        if (fs::is_regular_file(picture->filePath(), ec))
            s_.server.uploadSingle(picture->filePath(), picture->filePath().filename().string());
    }
    // The system info is uploaded as text content, not as a path.
    if (s_.monitoring.systemInfo)
        s_.server.uploadSingle(s_.monitoring.systemInfo(), "system_info.txt");
}

void ExamViewController::watchDevices()
{
    if (!watcher_ || !s_.session.hasEvent())
        return;
    const auto& event = s_.session.event();
    std::weak_ptr<bool> alive = alive_;
    watcher_->start(event.canRecordFace, event.canUseMicrophone, [this, alive](DeviceWatcher::Device device) {
        // The report is posted to the loop, so endExam never runs inside the watcher's own tick.
        s_.loop.post([this, alive, device] {
            if (alive.lock())
                endExam(deviceGoneMessage(device));
        });
    });
}

void ExamViewController::confirmEndExam()
{
    std::weak_ptr<bool> alive = alive_;
    s_.view.confirm("Do you want to end your exam?", [this, alive](bool ok) {
        if (ok && alive.lock())
            endExam();
    });
}

void ExamViewController::endExam(const std::optional<std::string>& message)
{
    // shared_from_this needs shared_ptr ownership; the exam receives the controller as its
    // ExamEnding.
    s_.exam.endExam(message, shared_from_this());
}

bool ExamViewController::windowCanClose()
{
    if (!s_.exam.isRunning())
        return true;
    s_.view.stepAside();
    return false;
}

void ExamViewController::openDocument(Document kind)
{
    // A request while another is handled, or one without an event, is ignored.
    if (hasDocumentCreatingInProgress || !s_.session.hasEvent())
        return;
    hasDocumentCreatingInProgress = true;
    const std::string extension = kind == Document::word ? "docx" : "xlsx";
    const std::string name = s_.session.reportFileName(extension);
    const fs::path file = s_.constants.homeEventFolder(s_.session.event().eventName) / name;
    std::error_code ec;
    // A second press opens the student's work again: copying the template over it would wipe it.
    if (!fs::exists(file, ec)) {
        const fs::path templateFile = GlobalConstants::resourcesFolder() / ("TEMPLATE." + extension);
        // The branch is taken when the template is missing, the copy returns false, or an error
        // code is set. The flag is cleared so the student can press again.
        if (!fs::is_regular_file(templateFile, ec) || !fs::copy_file(templateFile, file, fs::copy_options::none, ec) || ec) {
            s_.logger.log(documentFailure(name) + (ec ? ": " + ec.message() : std::string()));
            s_.view.showAlert(documentFailure(name));
            hasDocumentCreatingInProgress = false;
            return;
        }
    }
    const Url url = Url::file(file);
    bool listed = false;
    // The file is added to the session's list and names only once, however often it is opened.
    for (const auto& u : s_.session.userFiles)
        listed = listed || (u.isFile() && u.filePath() == file);
    if (!listed) {
        s_.session.userFiles.push_back(url);
        s_.session.refreshDocumentNames();
    }
    // The open time is recorded even if opening fails below.
    s_.constants.setDocumentOpenedAt(s_.loop.clock().wallNow());
    if (!s_.view.openDocument(file))
        s_.logger.log("Opening `" + file.string() + "` failed");
    hasDocumentCreatingInProgress = false;
}

bool ExamViewController::sendChat(const std::string& text)
{
    constexpr const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    // Empty or all-whitespace text sends nothing.
    if (first == std::string::npos)
        return false;
    // Trims both ends: for "  hi \n", first is 2 and the last non-space is 3, giving "hi".
    const std::string line = text.substr(first, text.find_last_not_of(space) - first + 1);
    // The line is stored as the student's (isMe true) before the server is told.
    s_.chat.append({line, Chat::timeText(s_.loop.clock().wallNow()), true});
    s_.server.sendPrivateChat(line);
    return true;
}

void ExamViewController::chatWasSeen()
{
    s_.server.chatSeen();
}

// ExamDelegate

void ExamViewController::examStatusDidChange(const std::string& status)
{
    s_.view.setStatus(status);
    // For event type 3 only the dashboard status changes; the browser gets no remaining time.
    if (s_.session.eventType != 3)
        s_.browser.setRemainingTime(status);
}

void ExamViewController::examTimeDidEnd()
{
    endExam();
}

// ExamEnding

void ExamViewController::publishCompanionEnd()
{
    call(s_.monitoring.publishCompanionEnd);
}

void ExamViewController::disconnectBroker()
{
    // An empty handler unregisters the listener before the broker disconnects, and the device
    // watch stops with it.
    call(s_.monitoring.listen, MQTT::Handler{});
    call(s_.monitoring.disconnectBroker);
    if (watcher_)
        watcher_->stop();
}

void ExamViewController::closeBrowserAndSideWindows()
{
    s_.browser.close();
    s_.view.closeSideWindows();
}

void ExamViewController::showRemoval(const std::string& message)
{
    Exam* exam = &s_.exam;
    // The window asks the exam itself on each check; the raw pointer relies on the exam outliving
    // that window.
    s_.view.showRemoval(message, [exam] { return exam->isAllSent(); });
}

void ExamViewController::showCloseScreen()
{
    s_.browser.showCloseScreen();
}

void ExamViewController::stopMonitors()
{
    call(s_.monitoring.stopMonitors);
}

void ExamViewController::composeRecordings(std::function<void()> done)
{
    // done is always called; without a composer it is posted to the loop.
    if (s_.monitoring.composeRecordings)
        s_.monitoring.composeRecordings(std::move(done));
    else
        s_.loop.post(std::move(done));
}

void ExamViewController::setCloseButtonTitle(const std::string& title)
{
    s_.browser.setCloseButtonTitle(title);
}

void ExamViewController::sendingDidFinish()
{
    s_.browser.sendingDidFinish();
}

// BrokerMessageHandler::Targets

bool ExamViewController::isRunning() const
{
    return s_.exam.isRunning();
}

void ExamViewController::showMessenger()
{
    s_.view.showMessenger();
}

void ExamViewController::showInstructorMessage(const std::string& text)
{
    s_.view.showInstructorMessage(text);
}

void ExamViewController::clearInstructorMessage()
{
    s_.view.clearInstructorMessage();
}

void ExamViewController::addTime(std::int64_t seconds)
{
    s_.exam.addTime(seconds);
}

void ExamViewController::setMonitorType(std::int64_t type)
{
    call(s_.monitoring.setMonitorType, type);
}

void ExamViewController::companionOn()
{
    call(s_.monitoring.companionOn);
}

void ExamViewController::companionMinimized(bool minimized)
{
    call(s_.monitoring.companionMinimized, minimized);
}

void ExamViewController::companionDark(bool dark)
{
    call(s_.monitoring.companionDark, dark);
}

void ExamViewController::setStream(bool on)
{
    call(s_.monitoring.setStream, on);
}

void ExamViewController::removeStudent(const std::string& message)
{
    endExam(message);
}

void ExamViewController::downloadScans()
{
    std::weak_ptr<bool> alive = alive_;
    s_.server.downloadScans([this, alive](std::optional<std::string> data) {
        if (!alive.lock())
            return;
        // A failed download is logged and dropped; a received archive joins the queue.
        if (!data) {
            s_.logger.log("Download zip file is failed!");
            return;
        }
        pendingScans_.push_back(std::move(*data));
        storeNextScan();
    });
}

void ExamViewController::storeNextScan()
{
    // Every scan goes through the one "images.zip" and its folder: a second archive written
    // while the first is unpacked would take its place and lose one of them.
    if (storingScan_ || pendingScans_.empty() || !s_.session.hasEvent())
        return;
    // storingScan_ stays true until finished runs, which then starts on the next queued archive.
    storingScan_ = true;
    // Taken from the front, so archives are stored in arrival order.
    const std::string data = std::move(pendingScans_.front());
    pendingScans_.pop_front();
    const fs::path archive = s_.constants.workingFolder(s_.session.event().eventName, GlobalConstants::Working::mobile) / "images.zip";
    std::weak_ptr<bool> alive = alive_;
    auto finished = [this, alive](bool stored) {
        if (!alive.lock())
            return;
        if (stored)
            s_.view.showNotice();
        storingScan_ = false;
        storeNextScan();
    };
    AtomicFile file(archive);
    file.write(data);
    // If the commit reports an error the archive is not unpacked, and failure still goes through
    // the loop so the queue moves on.
    if (const auto ec = file.commit()) {
        s_.logger.log("Unzip error: " + ec.message());
        s_.loop.post([finished] { finished(false); });
        return;
    }
    // A storeScans hook replaces the local unzip and PDF step.
    if (s_.monitoring.storeScans)
        s_.monitoring.storeScans(archive, finished);
    else
        storeScans(archive, finished);
}

void ExamViewController::storeScans(const fs::path& archive, std::function<void(bool)> done)
{
    std::weak_ptr<bool> alive = alive_;
    // The callback turns the unpacked folder into a PDF and reports whether one was made.
    auto unzip = Utility::unzip(s_.loop, archive, [this, alive, archive, done](std::optional<fs::path> folder) {
        if (!alive.lock())
            return;
        if (!folder) {
            s_.logger.log("Unzip error: `" + archive.filename().string() + "` could not be unpacked");
            done(false);
            return;
        }
        done(Utility::imagesToPDF(*folder, s_.session, s_.constants, s_.logger).has_value());
    });
    // No process started, so failure is reported through the loop.
    if (!unzip) {
        s_.loop.post([done] { done(false); });
        return;
    }
    // Finished unzip processes are dropped before the new one is kept, so the list holds only
    // running ones.
    std::erase_if(unzips_, [](const std::unique_ptr<ChildProcess>& p) { return !p->isRunning(); });
    unzips_.push_back(std::move(unzip));
}

} // namespace veyla
