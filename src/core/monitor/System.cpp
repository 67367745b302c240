/*
 * Implements the once-a-second program check: check() asks offendingProgram() for the front
 * program's name, and that asks programIdentity() and frontWindowNames() whether the program
 * counts. An offending name opens or continues an episode with a screen picture, and a name that
 * differs from the last one sends a recompressed screenshot to the evidence server; no name ends
 * the episode. previouslyActiveApp and previouslyActiveWindow carry the last offender across
 * checks, so the client's own windows and repeat checks keep the same name. Each check reschedules
 * itself on the main loop while isScaning holds, guarded by alive_ against a destroyed object.
 */
#include "monitor/System.h"

#include "media/FFMPEG.h"
#include "model/Response.h"
#include "monitor/Screen.h"
#include "storage/GlobalConstants.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>

namespace veyla {

namespace fs = std::filesystem;

namespace {

// Casts through unsigned char because std::tolower on a negative char value is undefined; used so
// list comparisons ignore case.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Exact, case-sensitive match; callers pass lower-cased values, so only lower-case list entries
// can match.
bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string trimmed(const std::string& text)
{
    // Empty or all-whitespace text gives an empty string; e.g. "  a,b \n" gives "a,b".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

const std::set<std::string>& Monitor::System::officeBundleIdentifiers()
{
    // These sets are compared against lower-cased identities and names, so their entries stay in
    // lower case.
    static const std::set<std::string> list{"org.libreoffice.script", "com.microsoft.word", "com.microsoft.excel",
                                            "libreoffice-writer",     "libreoffice-calc",   "libreoffice-startcenter",
                                            "soffice"};
    return list;
}

const std::set<std::string>& Monitor::System::systemProgramNames()
{
    static const std::set<std::string> list{"usernotificationcenter", "dunst", "xfce4-notifyd", "notify-osd", "mate-notification-daemon"};
    return list;
}

const std::set<std::string>& Monitor::System::linuxRecordingPrograms()
{
    static const std::set<std::string> list{"obs",  "simplescreenrecorder", "vokoscreenng", "vokoscreen", "kazam", "peek",
                                            "kooha", "recordmydesktop", "gtk-recordmydesktop", "gpu-screen-recorder", "wf-recorder"};
    return list;
}

Monitor::System::System(Context& context, Services services)
    : Cheating(context, ExamReport::CheatingType::program), services_(services)
{
}

Monitor::System::~System()
{
    *alive_ = false;
}

Monitor::System::RunningApp Monitor::System::appOf(const platform::WindowInfo& window) const
{
    RunningApp app;
    // The window class wins over the executable as identity, e.g. class "Editor" with executable
    // "editor-bin" gives "Editor"; the name falls back to the window's instance and stays empty
    // when both are missing.
    app.identity = !window.className.empty() ? window.className : window.executable;
    if (!window.processName.empty())
        app.name = window.processName;
    else if (!window.instance.empty())
        app.name = window.instance;
    app.pid = window.pid;
    app.title = window.title;
    return app;
}

void Monitor::System::startScanning()
{
    // A second start would begin a second chain of timed checks, so it returns while scanning.
    if (isScaning)
        return;
    isScaning = true;
    check();
}

void Monitor::System::stopScanning()
{
    isScaning = false;
    // Cancels the pending check; a check already under way sees isScaning false and does not
    // reschedule.
    next_.invalidate();
    previouslyActiveWindow.reset();
    previouslyActiveApp.reset();
    endCheating(std::nullopt);
}

void Monitor::System::check()
{
    std::optional<std::string> name;
    bool failed = false;
    // An AppError leaves failed set, so neither branch below runs and the episode stays as it was;
    // only the rescheduling happens.
    try {
        name = offendingProgram();
    } catch (const AppError& e) {
        context_.logger.log("Error[checkProgramCheating]: " + e.text());
        failed = true;
    }
    // No offender: the remembered names are forgotten and the episode is closed.
    if (!failed && !name) {
        previouslyActiveWindow.reset();
        previouslyActiveApp.reset();
        endCheating(std::nullopt);
    } else if (!failed) {
        // startCheating's result decides whether the title picture and warning further down are
        // made for this check.
        const bool isNew = startCheating();
        if (auto image = currentImagePath()) {
            // A picture is taken every offending second; without an image path nothing else
            // happens for this check.
            services_.screen.capturePicture(*image, false);
            // The same offender as last check only splits the recording: a split started 180 s ago
            // is past 179 s, so endSplit runs.
            if (name == previouslyActiveWindow) {
                if (splitStartedAt && context_.loop.clock().wallNow() - *splitStartedAt > std::chrono::seconds(179))
                    endSplit();
            } else {
                // A new or changed offender is remembered and gets one screenshot upload.
                previouslyActiveWindow = name;
                // The callbacks capture the services and a copy of the name rather than this, so
                // they never reach into this object; the evidence server and logger must outlive
                // the upload.
                EvidenceServer* evidence = &services_.evidence;
                Logger* logger = &context_.logger;
                const std::string program = *name;
                // Skipped when no media factory is set or the picture file was not written.
                if (context_.media && fs::exists(*image)) {
                    context_.media(*image)->recompressJPEG(true, [evidence, logger, program](std::optional<fs::path> scrambled) {
                        if (!scrambled) {
                            logger->log("Encrypting image failed!");
                            return;
                        }
                        const fs::path file = *scrambled;
                        // The scrambled copy is deleted only once the server accepts it; a refused
                        // one stays on disk.
                        evidence->uploadScreenShot(program, file, [file](bool accepted) {
                            if (!accepted)
                                return;
                            std::error_code ignored;
                            fs::remove(file, ignored);
                        });
                    });
                }
                if (isNew) {
                    ++currentCheatingVideoCount;
                    // The title picture takes the size of the last screen picture, or 900x562
                    // before any picture exists.
                    const cv::Size size = services_.screen.lastImageSize.area() > 0 ? services_.screen.lastImageSize : cv::Size(900, 562);
                    // Written as TIME_STAMP.jpg beside the episode's pictures, numbered by
                    // currentCheatingVideoCount.
                    Utility::saveJpeg(Utility::titleImage(currentCheatingVideoCount, Utility::TitleKind::program, size.width, size.height,
                                                          context_.loop.clock().wallNow()),
                                      image->parent_path() / "TIME_STAMP.jpg", context_.logger);
                    // The focus warning appears only while the dashboard is shown.
                    if (services_.window.isDashboardShown())
                        services_.window.showWarning(MonitorWindow::focusOnExam);
                }
            }
        }
    }
    // The next check runs a second later; the weak copy of alive_ expires when this object is
    // destroyed, so the callback then skips check().
    if (isScaning) {
        std::weak_ptr<bool> alive = alive_;
        next_ = context_.loop.after(platform::seconds(1), [this, alive] {
            if (!alive.expired())
                check();
        });
    } else {
        // Scanning was stopped during this check, so the episode is closed as stopScanning does.
        previouslyActiveWindow.reset();
        previouslyActiveApp.reset();
        endCheating(std::nullopt);
    }
}

std::optional<std::string> Monitor::System::offendingProgram()
{
    std::string error;
    // A window manager error and a missing front window both throw; check() logs the text and
    // leaves the episode as it was.
    const auto front = services_.windows.frontWindow(error);
    if (!error.empty())
        throw AppError::custom(error);
    if (!front)
        throw AppError::custom("Cannot determine running application!");
    const RunningApp app = appOf(*front);
    // The client's own window with no title or a listed side-window title keeps the last
    // offender's name, so a warning popping up does not end an episode; other own windows go on
    // and programIdentity clears them.
    if (app.pid == services_.ownPid) {
        if (app.title.empty() || contains(ownWindowTitles, app.title))
            return previouslyActiveApp ? previouslyActiveApp->name : std::nullopt;
    }
    const auto identity = programIdentity(app);
    if (!identity)
        return std::nullopt;
    const auto& allowed = context_.session.event().allowedPrograms;
    // Both the identity and the name ("unknown" when absent) are looked up in the event's allowed
    // list, lower-cased.
    if (contains(allowed, lower(*identity)) || contains(allowed, lower(app.name.value_or("unknown"))))
        return std::nullopt;
    // The same program as last check returns the name already reported, so check() sees no change
    // and uploads no new screenshot.
    if (previouslyActiveApp && previouslyActiveApp->identity == *identity)
        return previouslyActiveWindow;
    // A new offender is remembered; one without a name reports as "Unknown App".
    previouslyActiveApp = app;
    return app.name.value_or("Unknown App");
}

std::optional<std::string> Monitor::System::programIdentity(const RunningApp& app)
{
    // An unknown identity yields an empty string rather than none, so the caller goes on to treat
    // the program as offending.
    if (app.identity.empty())
        return std::string();
    const std::string id = lower(app.identity);
    // The exam window notes a document it opens among the constants.
    const auto opened = documentOpenedAt ? documentOpenedAt : context_.constants.documentOpenedAt();
    // Office programs get six seconds of grace after a document is opened: checked at opening +6 s
    // it passes, at +7 s it goes on to the checks below.
    if (officeBundleIdentifiers().count(id) && opened && context_.loop.clock().wallNow() - *opened <= std::chrono::seconds(6))
        return std::nullopt;
    if (app.pid == services_.ownPid)
        return std::nullopt;
    // Without a process name neither the allowed list nor the titles are consulted, so the
    // identity offends.
    if (!app.name)
        return app.identity;
    const auto& allowed = context_.session.event().allowedPrograms;
    if (contains(allowed, lower(*app.name)) || systemProgramNames().count(lower(*app.name)))
        return std::nullopt;
    // When the program's window titles give nothing, the program offends.
    const auto names = frontWindowNames(app);
    if (!names)
        return app.identity;
    // A title containing any of the student's document names clears the program; empty document
    // names are skipped because every title would contain them.
    for (const auto& document : context_.session.userDocuments)
        if (!document.empty() && names->find(document) != std::string::npos)
            return std::nullopt;
    // The system list is checked against the lower-cased identity too, after the name and the
    // titles.
    if (systemProgramNames().count(id))
        return std::nullopt;
    return app.identity;
}

std::optional<std::string> Monitor::System::frontWindowNames(const RunningApp& app)
{
    std::string error;
    auto windows = services_.windows.windows(error);
    if (!error.empty())
        throw AppError::custom(error);
    std::vector<std::string> titles;
    // Windows belong to the app by pid when the pid is known, else by matching identity.
    for (const auto& w : windows)
        if ((app.pid > 0 && w.pid == app.pid) || (app.pid <= 0 && appOf(w).identity == app.identity))
            titles.push_back(w.title);
    // With no matching window the front window's own title stands in.
    if (titles.empty() && !app.title.empty())
        titles.push_back(app.title);
    // A single title is returned as it is; an empty one gives none.
    if (titles.size() < 2)
        return titles.empty() || titles[0].empty() ? std::nullopt : std::optional<std::string>(titles[0]);
    const auto& documents = context_.session.userDocuments;
    std::string joined;
    for (const auto& title : titles) {
        const bool names = std::any_of(documents.begin(), documents.end(),
                                       [&](const std::string& d) { return !d.empty() && title.find(d) != std::string::npos; });
        // The first title with a dot that names no student document wins at once, e.g. "notes.txt
        // - Editor" then "exam.pdf" with exam.pdf a document gives "notes.txt - Editor".
        if (title.find('.') != std::string::npos && !names)
            return title;
        // Otherwise all titles are joined, e.g. "Inbox" and "Settings" give "Inbox,Settings".
        joined += (joined.empty() ? "" : ",") + title;
    }
    joined = trimmed(joined);
    return joined.empty() ? std::nullopt : std::optional<std::string>(joined);
}

void Monitor::System::checkAccess(std::function<void(bool, std::optional<AppError>)> completion)
{
    std::string error;
    const auto front = services_.windows.frontWindow(error);
    std::optional<AppError> failure;
    if (!error.empty())
        failure = AppError::custom(error);
    else if (!front)
        failure = AppError::custom("No window is active, so the window in front cannot be read");
    const bool allowed = !failure;
    // The answer is computed now but delivered later through the main loop, never inside this
    // call.
    context_.loop.post([completion = std::move(completion), allowed, failure] { completion(allowed, failure); });
}

std::optional<std::vector<std::pair<std::string, std::string>>> Monitor::System::runningRecordingPrograms()
{
    const auto& event = context_.session.event();
    // An event that allows screen recording has nothing to report.
    if (event.canRecordScreen)
        return std::nullopt;
    // The built-in list is merged with the event's list lower-cased; a process matches by its
    // lower-cased name or executable.
    std::set<std::string> listed(linuxRecordingPrograms());
    for (const auto& entry : event.recordingProgramList)
        listed.insert(lower(entry));
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& p : services_.windows.runningPrograms()) {
        const std::string name = lower(p.name), executable = lower(p.executable);
        if (!listed.count(name) && !listed.count(executable))
            continue;
        if (contains(event.allowedPrograms, name) || contains(event.allowedPrograms, executable))
            continue;
        const std::string identity = p.executable.empty() ? p.name : p.executable;
        // Processes with the same identity appear once, so several processes of one recorder are
        // reported together.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.second == identity; });
        if (!seen)
            found.emplace_back(p.name, identity);
    }
    // An empty result is none, not an empty list.
    if (found.empty())
        return std::nullopt;
    return found;
}

} // namespace veyla
