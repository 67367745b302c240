// A whole exam as a student sits it, on real windows under Xvfb and openbox: the trial code, the
// checks with the file-fed camera and a PulseAudio microphone, the exam window starting while
// veyla-devserver refuses, the browser on the exam page, a face, a program and a microphone
// episode, the instructor talking through a TLS mosquitto, ten minutes more, and the end.
#include "ExamServices.h"
#include "ClientFixture.h"
#include "HelperProcess.h"

#include "browser/BrowserService.h"
#include "browser/BrowserVC.h"
#include "browser/BrowserWindow.h"
#include "browser/CloseBrowserVC.h"
#include "browser/WebPage.h"
#include "checks/CheckPanels.h"
#include "checks/CheckScreens.h"
#include "checks/CheckServices.h"
#include "checks/CameraView.h"
#include "checks/FaceIDScaningVC.h"
#include "checks/ScanImageVC.h"
#include "exam/DashboardVC.h"
#include "exam/ExamDashboard.h"
#include "exam/MessageBubbleCell.h"
#include "exam/MessangerVC.h"
#include "exam/NotificationFromInstructorVC.h"
#include "kit/Button.h"
#include "kit/Label.h"
#include "monitor/Camera.h"
#include "monitor/Microhone.h"
#include "monitor/ScreenWatch.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gmock/gmock.h>

#include <fstream>
#include <set>

using namespace veyla;
using namespace veyla::desktop;
using namespace veyla::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

fs::path source(const std::string& path) { return fs::path(VEYLA_SOURCE_DIR) / path; }

// The dev server's trial event, with the exam page of this server and documents allowed.
Json trialEvent(const DevServer& server)
{
    std::ifstream in(source("resources/devserver/events.json"));
    const Json events = Json::parse(in);
    for (Json event : events.at("events"))
        if (event.value("trial", false)) {
            event["with_url"] = true;
            event["url"] = server.url("pages/start.html");
            event["word_file"] = true;
            return event;
        }
    return Json();
}

bool hasUpload(const std::vector<StoredUpload>& uploads, const std::function<bool(const std::string&)>& name)
{
    return std::any_of(uploads.begin(), uploads.end(), [&](const StoredUpload& u) { return name(u.fileName); });
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class WholeExam : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        examServices = std::make_unique<ExamServices>(dir.path());
        ASSERT_TRUE(examServices->ready());
        // A steady tone while the checks listen and the exam's microphone takes its baseline;
        // two notes at once peak higher over their average and count as loud.
        ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", (dir / "tone.wav").string(), "synth", "180", "sine", "440", "vol", "0.5"}), 0);
        ASSERT_EQ(HelperProcess::run({"sox", "-n", "-r", "8000", "-c", "1", (dir / "chord.wav").string(), "synth", "4", "sine", "440", "synth", "4",
                                      "sine", "mix", "554", "vol", "0.5"}),
                  0);
        // The camera reads this file; the test swaps the scene in front of it.
        fs::copy_file(source("tests/data/faces/london_001_neutral.jpg"), camera());
        // Documents are "opened" by a stand-in for the desktop's default program.
        const auto bin = dir / "bin";
        fs::create_directories(bin);
        writeFile(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    }
    void TearDown() override
    {
        player.stop();
        xterm.stop();
        FaceIDScaningVC::setFileAnswerer(nullptr);
        ClientFixture::TearDown();
        ::setenv("PATH", path.c_str(), 1);
        examServices.reset();
    }

    fs::path camera() const { return dir / "camera.jpg"; }
    // What stands in front of the camera, as a device would show it after a moment.
    void showCamera(const fs::path& scene)
    {
        fs::copy_file(scene, dir / "scene.jpg", fs::copy_options::overwrite_existing);
        fs::rename(dir / "scene.jpg", camera());
        auto& device = client->checkServices().cameraSource();
        device.stopRunning();
        device.startRunning();
    }

    void instructorSays(const std::string& type, const Json& value)
    {
        const Json payload = {{"user", "instructor"}, {"type", type}, {"value", value}};
        examServices->publishAsInstructor(client->checkServices().broker().topicName(MQTT::Topic::sub), payload.dump());
    }


    // Files the exam left in the client's own folders, the spool's sealed copies included.
    std::vector<fs::path> filesLeft() const
    {
        std::vector<fs::path> files;
        for (const auto& root : {dir / "tmp-exam", dir / "home", dir / "evidence"}) {
            std::error_code ec;
            if (!fs::exists(root, ec))
                continue;
            for (const auto& entry : fs::recursive_directory_iterator(root, ec))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        }
        return files;
    }

    // The client's log, for a failure's message.
    std::string clientLog() const
    {
        std::string text = "\nthe client's log:\n";
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "home" / "Documents" / "Veyla-Logs", ec)) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    static bool waitFor(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

    std::unique_ptr<ExamServices> examServices;
    HelperProcess player;
    HelperProcess xterm;
    std::string path;
};

TEST_F(WholeExam, FromTheTrialCodeToTheCloseScreen)
{
    DevServerOptions serverOptions;
    serverOptions.args = {"--pages", source("tests/data/browser/pages").string()};
    server = std::make_unique<DevServer>(serverOptions);
    const Json event = trialEvent(*server);
    ASSERT_TRUE(event.is_object()) << "the dev server ships a trial event";
    server->addEvent(event);
    const std::string code = event.at("code");
    player = examServices->pulse->play(dir / "tone.wav");

    FaceIDScaningVC::setFileAnswerer([] { return QString::fromStdString(source("tests/data/faces/london_001_smiling.jpg").string()); });
    beforeStart = [this](Client& c) {
        CheckServices::Options options;
        options.camera = FFmpegCamera::Input{FFmpegCamera::Input::Kind::file, camera()};
        options.brokerPort = examServices->broker->port();
        options.certificateFolder = examServices->certs.string();
        options.pulseServer = examServices->pulse->server();
        options.isVirtualMachine = [] { return false; };
        c.setCheckServices(std::make_unique<CheckServices>(c, options));
        c.screens.checks = [&c] { return CheckScreens::make(c, c.checkServices()); };
        // The server goes away for 10 s just as the exam window asks it to start the exam.
        c.screens.dashboard = [this, &c](QWidget* from) {
            server->refuseConnections(10);
            c.showExamWindow(from);
        };
    };
    startClient();

    // Login with the trial code.
    auto* login = waitForScreen<LoginVC>();
    ASSERT_NE(login, nullptr);
    QTest::keyClicks(login->loginView->textFieldUserName, QString::fromStdString(code));
    QTest::keyClicks(login->loginView->textFieldEventName, QStringLiteral("Ann Lee"));
    screenshot("01-login");
    QTest::keyClick(login->loginView->textFieldEventName, Qt::Key_Return);

    // The checks: the face scan from the file-fed camera, the ID from a file, then the microphone.
    auto* checks = waitForScreen<FaceIDScaningVC>(20000);
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(waitFor([&] { return checks->faceAndIdView && checks->faceAndIdView->isVisible(); }));
    auto* panel = checks->faceAndIdView;
    QTest::keyClick(panel->buttonFaceScan, Qt::Key_Return);
    ScanImageVC* scan = nullptr;
    ASSERT_TRUE(waitFor([&] { return (scan = shownWindowContent<ScanImageVC>()) != nullptr; }));
    waitFor([&] { return !scan->cameraView->currentImage().isNull(); });
    screenshot("02-face-scan");
    QTest::keyClick(scan->leftButton, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return scan->rightButton->text() == "Ok"; }, 10000)) << scan->messageLabel->text().toStdString();
    QTest::keyClick(scan->rightButton, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !scan->isVisible(); }));
    QTest::keyClick(panel->buttonBrowseFiles, Qt::Key_Return);
    ASSERT_TRUE(panel->buttonContinue->isEnabled());
    screenshot("03-face-and-id");
    QTest::keyClick(panel->buttonContinue, Qt::Key_Return);

    // The exam window takes over and keeps trying while the server refuses.
    ExamDashboard* dashboard = nullptr;
    const bool handedOver = waitFor([&] { return (dashboard = client->examDashboard()) != nullptr; }, 60000);
    if (!handedOver)
        screenshot("no-hand-over");
    ASSERT_TRUE(handedOver) << "now on " << (currentScreen() ? currentScreen()->metaObject()->className() : "no screen") << clientLog();
    std::set<std::string> statuses;
    const bool started = waitFor(
        [&] {
            const std::string text = dashboard->dashboard()->labelStatus->text().toStdString();
            if (statuses.insert(text).second && text == "Unable to start Exam!\nRetry in 4 seconds")
                screenshot("04-retry");
            return client->exam().isRunning();
        },
        60000);
    ASSERT_TRUE(started);
    EXPECT_TRUE(statuses.count("Unable to start Exam!\nRetry in 5 seconds")) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(statuses.count("Unable to start Exam!\nRetry in 1 seconds")) << ::testing::PrintToString(statuses);

    // The browser on the exam page.
    BrowserService& browser = client->browser();
    ASSERT_TRUE(waitFor([&] { return browser.window() && browser.window()->currentTab(); }));
    auto* page = browser.window()->currentTab()->page();
    ASSERT_TRUE(waitFor([&] { return page->url().fileName() == "start.html" && !page->isLoading(); })) << page->url().toString().toStdString();
    QTest::qWait(800);
    screenshot("05-exam-page");

    // The microphone's baseline is the tone; the student writes a document meanwhile.
    CheckServices& services = client->checkServices();
    ASSERT_TRUE(waitFor([&] { return services.microphone().maximumThresholdLevel.has_value(); }, 20000));
    QTest::mouseClick(dashboard->dashboard()->buttonWord, Qt::LeftButton);
    ASSERT_EQ(client->response().userFiles.size(), 1u);
    const fs::path document = client->response().userFiles[0].filePath();
    std::ofstream(document, std::ios::app) << "my answers";
    player.stop();

    // Three episodes at once: the camera sees an empty room, a terminal comes to the front and
    // the microphone hears two notes.
    ASSERT_NE(services.screenWatch(), nullptr);
    ASSERT_NE(services.screenWatch()->programs(), nullptr) << "the program monitor runs";
    ASSERT_NE(services.screenWatch()->screen(), nullptr) << "the screen recording runs";
    showCamera(source("tests/data/faces/no_face_fruits.jpg"));
    xterm = HelperProcess({"xterm", "-geometry", "60x10+40+40", "-title", "notes"});
    player = examServices->pulse->play(dir / "chord.wav");
    Monitor::System& programs = *services.screenWatch()->programs();
    ASSERT_TRUE(waitFor([&] { return programs.isCheatRecordStarted; }, 15000));
    ASSERT_TRUE(waitFor([&] { return services.microphone().isCheatRecordStarted; }, 15000));
    EXPECT_TRUE(waitFor([&] { return dashboard->warningWindow() && dashboard->warningWindow()->isVisible(); }, 5000))
        << "the monitors warn through the exam window";
    screenshot("06-program-and-sound");
    ASSERT_TRUE(waitFor([&] { return services.camera().isCheatRecordStarted; }, 20000));
    screenshot("07-empty-room");

    // The student comes back: the terminal goes, the exam is in front again, the face returns
    // and the room is quiet.
    xterm.stop();
    commandOutput("xdotool", {"windowactivate", std::to_string(browser.window()->winId())});
    showCamera(source("tests/data/faces/london_001_neutral.jpg"));
    player.stop();
    const auto rows = [&] {
        std::set<ExamReport::CheatingType> types;
        for (const auto& row : client->exam().report.excel)
            types.insert(row.type);
        return types;
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const auto t = rows();
            return t.count(ExamReport::CheatingType::program) && t.count(ExamReport::CheatingType::visual) && t.count(ExamReport::CheatingType::audio);
        },
        40000))
        << client->exam().report.excel.size() << " rows" << clientLog();

    // A private message, answered by the student with the keyboard.
    instructorSays("private_chat", "Where did you go?");
    ASSERT_TRUE(waitFor([&] { return dashboard->messengerWindow() && dashboard->messengerWindow()->isVisible(); }, 10000));
    auto* messenger = qobject_cast<MessangerVC*>(dashboard->messengerWindow()->content());
    ASSERT_NE(messenger, nullptr);
    messenger->textInput->setFocus();
    QTest::keyClicks(messenger->textInput, "I closed a terminal, sorry");
    QTest::keyClick(messenger->textInput, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return server->chats().size() == 1; }, 10000));
    EXPECT_EQ(server->chats()[0].value("message", ""), "I closed a terminal, sorry");
    EXPECT_EQ(messenger->rowCount(), 2);
    screenshot("08-chat");

    // A public message and ten minutes more.
    instructorSays("public_chat", "Ten more minutes for everyone");
    ASSERT_TRUE(waitFor([&] { return dashboard->instructorWindow() && dashboard->instructorWindow()->isVisible(); }, 10000));
    auto* notice = qobject_cast<NotificationFromInstructorVC*>(dashboard->instructorWindow()->content());
    EXPECT_EQ(notice->labelMessage->text(), "Ten more minutes for everyone");
    const auto before = *client->exam().time;
    instructorSays("diff_in_duration", 10);
    EXPECT_TRUE(waitFor([&] { return *client->exam().time >= before + 600 - 60; }, 10000)) << *client->exam().time << " from " << before;
    screenshot("09-public-message");
    QTest::keyClick(dashboard->instructorWindow(), Qt::Key_Return);

    // End: the close screen waits until everything reached the server.
    browser.window()->endButton()->click();
    ASSERT_TRUE(waitFor([&] { return browser.closeScreen() && browser.closeScreen()->isVisible(); }));
    CloseBrowserVC* close = browser.closeScreen();
    EXPECT_FALSE(close->isSessionEnded()) << "the screen recording is still being composed";
    EXPECT_FALSE(close->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    screenshot("10-sending");
    ASSERT_TRUE(waitFor([&] { return close->isSessionEnded(); }, 90000));
    EXPECT_EQ(close->button()->text(), "Close");
    EXPECT_TRUE(close->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    const auto uploads = server->uploads();
    std::string names;
    for (const auto& u : uploads)
        names += u.fileName + " ";
    const std::string student = std::to_string(client->response().event().studentCode);
    EXPECT_TRUE(hasUpload(uploads, [](const std::string& n) { return n == "report.csv"; })) << names;
    EXPECT_TRUE(hasUpload(uploads, [](const std::string& n) { return startsWith(n, "Record_screen_") && endsWith(n, ".mp4"); })) << names;
    EXPECT_TRUE(hasUpload(uploads, [&](const std::string& n) { return startsWith(n, "Face_cheat_" + student) && endsWith(n, ".mp4"); })) << names;
    EXPECT_TRUE(hasUpload(uploads, [&](const std::string& n) { return startsWith(n, "Program_cheat_" + student) && endsWith(n, ".mp4"); })) << names;
    EXPECT_TRUE(hasUpload(uploads, [&](const std::string& n) { return startsWith(n, "Audio_cheat_" + code) && endsWith(n, ".wav"); })) << names;
    EXPECT_TRUE(hasUpload(uploads, [&](const std::string& n) { return n == document.filename().string(); })) << names;
    screenshot("11-close-screen");

    // Of the exam only encrypted copies stay: the student's document beside it as ".aes", and
    // nothing in the evidence spool once the server had it all.
    std::vector<std::string> plain;
    for (const auto& file : filesLeft()) {
        const std::string ext = file.extension().string();
        if (ext == ".mp4" || ext == ".jpg" || ext == ".wav" || ext == ".csv" || ext == ".docx" || ext == ".vsp")
            plain.push_back(file.string());
    }
    EXPECT_THAT(plain, ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(document));
    EXPECT_TRUE(fs::exists(document.string() + ".aes"));
}

} // namespace
