/*
 * Rehearses an exam's course without devices. It starts the exam against the server and fakes one
 * face-cheating episode of ten generated pictures. That episode closes halfway through the given
 * minutes, and the exam ends half a second after them. The report, sounds played, send state,
 * waiting evidence and encrypted files are then gathered into a Summary that also has a JSON form.
 * When durable is set, an evidence spool is given to the network's queues as their keeper.
 */
#include "ExamRehearsal.h"

#include "evidence/EvidenceSpool.h"
#include "exam/Exam.h"
#include "exam/NetworkExamServer.h"
#include "media/ChildProcessRunner.h"
#include "media/FFMPEG.h"
#include "model/Response.h"
#include "monitor/Cheating.h"
#include "network/Network.h"
#include "platform/Reachability.h"
#include "storage/Logger.h"
#include "storage/Utility.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>

namespace veyla {

namespace fs = std::filesystem;

// "started" is true exactly when there is no error. "evidenceWaiting" appears only when the spool
// reported text. "error" and "remainingSeconds" are null when absent.
Json ExamRehearsal::Summary::toJson() const
{
    Json files = Json::array();
    for (const auto& f : encryptedFiles)
        files.push_back(f.string());
    Json out = {{"started", !error}, {"sounds", sounds}, {"report", reportCsv}, {"encryptedFiles", files}, {"allSent", allSent}};
    if (!evidenceWaiting.empty())
        out["evidenceWaiting"] = evidenceWaiting;
    out["error"] = error ? Json(*error) : Json();
    out["remainingSeconds"] = remainingAtEnd ? Json(*remainingAtEnd) : Json();
    return out;
}

struct ExamRehearsal::State {
    // Records each sound in the summary and prints it.
    class Sounds final : public platform::SoundPlayer {
    public:
        explicit Sounds(State& s) : s_(s) {}
        void play(const std::string& name) override
        {
            s_.summary.sounds.push_back(name);
            s_.print("sound: " + name);
        }

    private:
        State& s_;
    };

    class Delegate final : public ExamDelegate {
    public:
        explicit Delegate(State& s) : s_(s) {}
        void examStatusDidChange(const std::string& status) override { s_.print("status: " + status); }
        // The exam's own time running out also leads to end(); the ended flag there makes
        // whichever call comes first the one that counts.
        void examTimeDidEnd() override { s_.end(); }

    private:
        State& s_;
    };

    // Without windows, a broker or other monitors, the end only closes the episode and reports.
    class Ending final : public ExamEnding {
    public:
        explicit Ending(State& s) : s_(s) {}
        void publishCompanionEnd() override { s_.print("end: companion told to stop"); }
        void markCancellable() override {}
        void disconnectBroker() override {}
        void closeBrowserAndSideWindows() override {}
        void showRemoval(const std::string& message) override { s_.print("end: removed: " + message); }
        void showCloseScreen() override { s_.print("end: close screen"); }
        // Stopping the monitors closes the face episode, if it is still open, with no reason
        // given.
        void stopMonitors() override { s_.face.endCheating(std::nullopt); }
        void composeRecordings(std::function<void()> done) override { done(); }
        void setCloseButtonTitle(const std::string& title) override { s_.print("end: button " + title); }
        void sendingDidFinish() override { s_.finish(); }

    private:
        State& s_;
    };

    // The Exam gets the caller's reachability check, prints its lines and asks whether the spool
    // still holds videos. The spool is opened in the body, after all members exist.
    State(platform::MainLoop& loop, Options o)
        : loop(loop), options(std::move(o)), constants(options.roots), logger(constants, loop.clock()),
          network(loop, session, networkOptions(options, logger)), server(network), runner(loop), sounds(*this),
          exam(Exam::Services{loop, session, server, sounds, constants, logger, options.reachable, {},
                              [this](const std::string& line) { print(line); },
                              [this] { return spool && spool->videosWaiting(); }}),
          context{loop, session, constants, logger, server, exam,
                  [this](const fs::path& source) { return FFMPEG::make({this->loop, runner, FFMPEG::findExecutable(), logLine()}, source); }},
          face(context, ExamReport::CheatingType::visual)
    {
        // The spool is handed to the network's queues as their keeper. If it fails to open, the
        // error is printed and the rehearsal runs without it.
        if (options.durable) {
            evidence::EvidenceSpool::Options o;
            o.serverAddress = options.server;
            o.log = [this](std::string_view line) { logger.log(line); print(std::string(line)); };
            o.diskFull = [this] { print("evidence: the disk is full"); };
            o.loop = &loop;
            std::string error;
            spool = evidence::EvidenceSpool::open(o, error);
            if (spool)
                network.queues().setKeeper(spool.get());
            else
                print("evidence: " + error);
        }
    }

    static Network::Options networkOptions(const Options& o, Logger& logger)
    {
        Network::Options n;
        n.serverAddress = o.server;
        // A reachability check given by the caller replaces the platform's; otherwise the
        // platform's is used.
        n.reachable = o.reachable ? o.reachable : std::function<bool()>(platform::isInternetReachable);
        n.log = [&logger](std::string_view line) { logger.log(line); };
        return n;
    }
    std::function<void(const std::string&)> logLine()
    {
        return [this](const std::string& line) { logger.log(line); };
    }
    void print(const std::string& line)
    {
        if (options.print)
            options.print(line);
        else
            std::cout << line << std::endl;
    }

    // The rehearsal's length in seconds is 60 times the minutes, with negative minutes taken as
    // zero. For example, 4 minutes closes the episode at 120 s and ends the exam at 240.5 s.
    void started()
    {
        print("started: " + exam.remainingTimeText());
        recordEpisode();
        const auto length = platform::seconds(60.0 * std::max(0, options.minutes));
        episodeEnd = loop.after(length / 2, [this] { face.endCheating("Multiple faces detected"); });
        // Just after the last counted minute, so that its status and sounds come first.
        examEnd = loop.after(length + platform::seconds(0.5), [this] { end(); });
    }

    // Ten pictures of a face episode behind its title picture, as the camera monitor keeps
    // them: each check that finds trouble calls startCheating() and saves the current image.
    void recordEpisode()
    {
        // Ten checks are made. Each one reports trouble and saves a picture at the current image
        // path, and stops early if the episode gives no path. When a call begins the episode, its
        // title picture is written beside the images first.
        for (int i = 0; i < 10; ++i) {
            const bool began = face.startCheating();
            const auto image = face.currentImagePath();
            if (!image)
                return;
            if (began)
                cv::imwrite((image->parent_path() / "TIME_STAMP.jpg").string(),
                            Utility::titleImage(face.currentCheatingAttempt, Utility::TitleKind::camera, 900, 506,
                                                loop.clock().wallNow()));
            // A synthetic frame the size of the title picture. Its background and the position of
            // the filled rectangle change with i, moving 60 pixels right per picture, so that i =
            // 9 puts it at x = 590.
            cv::Mat frame(506, 900, CV_8UC3, cv::Scalar(40, 30 + i * 10, 20));
            cv::rectangle(frame, cv::Rect(50 + i * 60, 150, 160, 200), cv::Scalar(200, 200, 220), cv::FILLED);
            cv::imwrite(image->string(), frame);
        }
    }

    // Both timers are cancelled, so an end caused by the exam's own timeout is not followed by the
    // episode close or a second call. The remaining time is recorded before the end begins.
    void end()
    {
        if (ended)
            return;
        ended = true;
        episodeEnd.invalidate();
        examEnd.invalidate();
        summary.remainingAtEnd = exam.time;
        if (!session.event().withURL) {
            // A rehearsal has no in-app exam page whose answers the close screen would wait for.
            print("answers: no in-app exam page in a rehearsal");
            exam.report.isExamAnswersSent = true;
        }
        exam.endExam(std::nullopt, ending);
    }

    // For each user file, the encrypted copy named with ".aes" appended is listed if it exists;
    // for example /tmp/a.pdf is checked as /tmp/a.pdf.aes.
    void finish()
    {
        if (const auto notice = exam.report.keptFilesNotice())
            print("end: " + *notice);
        summary.reportCsv = exam.report.csvText();
        summary.allSent = exam.isAllSent();
        if (spool)
            summary.evidenceWaiting = spool->waitingText();
        for (const auto& f : options.files)
            if (fs::exists(f.string() + ".aes"))
                summary.encryptedFiles.push_back(f.string() + ".aes");
        if (done)
            done(summary);
    }

    platform::MainLoop& loop;
    Options options;
    GlobalConstants constants;
    Logger logger;
    Response session;
    Network network;
    std::unique_ptr<evidence::EvidenceSpool> spool;
    NetworkExamServer server;
    ChildProcessRunner runner;
    Sounds sounds;
    Exam exam;
    Monitor::Context context;
    Monitor::Cheating face;
    // Shared because the exam holds its delegate, and receives its ending, as shared pointers.
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(*this);
    std::shared_ptr<Ending> ending = std::make_shared<Ending>(*this);
    platform::TimerHandle episodeEnd;
    platform::TimerHandle examEnd;
    bool ended = false;
    Summary summary;
    std::function<void(const Summary&)> done;
};

ExamRehearsal::ExamRehearsal(platform::MainLoop& loop, Options options) : state_(std::make_unique<State>(loop, std::move(options))) {}

ExamRehearsal::~ExamRehearsal() = default;

// The object must outlive the run, since the callbacks and timers hold references to its state. A
// failed event conversion is reported through a posted done, as in Proctoring::run.
void ExamRehearsal::run(std::function<void(const Summary&)> done)
{
    auto& s = *state_;
    s.done = std::move(done);
    try {
        s.session._event = std::make_shared<Response::Event>(s.options.event);
    } catch (const std::exception& e) {
        s.summary.error = e.what();
        s.loop.post([&s] { s.done(s.summary); });
        return;
    }
    s.session.setExamSession(&s.exam);
    for (auto& f : s.options.files) {
        // The paths are made absolute in the options themselves, so finish looks for ".aes" copies
        // beside the same absolute files the session was given.
        f = fs::absolute(f);
        s.session.userFiles.push_back(Url::file(f));
    }
    s.exam.delegate = s.delegate;
    s.exam.start([&s](std::optional<AppError> error) {
        if (error) {
            s.summary.error = error->text();
            s.print("start failed: " + error->text());
            s.done(s.summary);
            return;
        }
        s.started();
    });
}

} // namespace veyla
