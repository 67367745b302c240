// An event without an exam address, end to end on real windows: the checks (file-fed camera,
// a PulseAudio of the test's own, a TLS mosquitto), the exam window, our exam page in the
// browser's exam tab answered with the keyboard, the end, and the close screen, which lets the
// student go only once veyla-devserver holds the answers.
#include "ExamServices.h"
#include "ClientFixture.h"
#include "HelperProcess.h"

#include "browser/BrowserService.h"
#include "browser/BrowserVC.h"
#include "browser/BrowserWindow.h"
#include "browser/CloseBrowserVC.h"
#include "browser/WebPage.h"
#include "checks/CheckScreens.h"
#include "checks/CheckServices.h"
#include "checks/FaceIDScaningVC.h"
#include "exam/ExamDashboard.h"
#include "exammode/ExamPageBridge.h"
#include "exammode/InAppExam.h"
#include "kit/FlatButton.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"

#include <QLabel>
#include <QLineEdit>
#include <QWebEngineScript>

#include <gmock/gmock.h>

using namespace veyla;
using namespace veyla::desktop;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const char* const submit = "examination/pc_submit_answers2/";

class ExamModeFlow : public test::ClientFixture {
public:
    static void SetUpTestSuite()
    {
        root_ = new test::TempDir();
        services_ = new test::ExamServices(root_->path());
        ASSERT_TRUE(services_->ready());
    }
    static void TearDownTestSuite()
    {
        delete services_;
        delete root_;
    }

protected:
    void TearDown() override
    {
        ExamPageBridge::answerNextPanel(std::nullopt);
        ClientFixture::TearDown();
    }

    // Logs in to an event without an exam address and goes through the checks into the exam window.
    ExamDashboard* reachExam(const std::string& code)
    {
        test::DevServerOptions options;
        options.args = {"--pages", (fs::path(VEYLA_SOURCE_DIR) / "tests/data/browser/pages").string()};
        server = std::make_unique<test::DevServer>(options);
        const std::string host = server->baseUrl().substr(std::string("http://").size());
        server->addEvent({{"code", code}, {"eve_name", "Class: " + code}, {"trial", true}, {"face_rec", false},
                          {"manual_approve", false}, {"microphone", false}, {"mobile", false}, {"same_prof", false},
                          {"recording_programs", true}, {"duration", 60}, {"recording_type", "0"},
                          {"allowed_w", "['" + host + "pages/*']"}});
        beforeStart = [](Client& c) {
            CheckServices::Options o;
            o.camera = FFmpegCamera::Input{FFmpegCamera::Input::Kind::file,
                                           fs::path(VEYLA_SOURCE_DIR) / "tests/data/faces/london_001_neutral.jpg"};
            o.brokerPort = services_->broker->port();
            o.certificateFolder = services_->certs.string();
            o.pulseServer = services_->pulse->server();
            o.isVirtualMachine = [] { return false; };
            c.setCheckServices(std::make_unique<CheckServices>(c, o));
            c.screens.checks = [&c] { return CheckScreens::make(c, c.checkServices()); };
        };
        startClient();
        auto* login = waitForScreen<LoginVC>();
        if (!login)
            return nullptr;
        QTest::keyClicks(login->loginView->textFieldUserName, QString::fromStdString(code));
        QTest::keyClicks(login->loginView->textFieldEventName, QStringLiteral("Ann Lee"));
        QTest::keyClick(login->loginView->textFieldEventName, Qt::Key_Return);
        ExamDashboard* dashboard = nullptr;
        if (!waitFor([&] { return (dashboard = client->examDashboard()) != nullptr; }, 40000))
            screenshot("no-exam-window");
        return dashboard;
    }
    bool waitFor(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    // A script's result in a tab, in the page's own world or in ours (where the bridge lives).
    QString js(BrowserVC* tab, const QString& script, quint32 world = QWebEngineScript::MainWorld)
    {
        std::optional<QString> result;
        tab->page()->runJavaScript(script, world, [&](const QVariant& v) { result = v.toString(); });
        waitFor([&] { return result.has_value(); }, 10000);
        return result.value_or(QString());
    }
    QString text(BrowserVC* tab, const char* id) { return js(tab, QStringLiteral("document.getElementById('%1').textContent").arg(id)); }
    void key(BrowserVC* tab, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(tab->webView()->focusProxy(), key, modifiers);
        QTest::qWait(150); // the page handles it
    }
    void nextQuestion(BrowserVC* tab) { key(tab, Qt::Key_Right, Qt::AltModifier); }
    // Waits for the close screen to let the student go and says what the server held then.
    std::string closeScreenLetsGo(BrowserService& browser)
    {
        std::string when = "never";
        waitFor([&] {
            if (!browser.closeScreen()->isSessionEnded())
                return false;
            when = server->answers().empty() ? "before the answers arrived" : "after the answers arrived";
            return true;
        }, 40000);
        return when;
    }

    static test::TempDir* root_;
    static test::ExamServices* services_;
};

test::TempDir* ExamModeFlow::root_ = nullptr;
test::ExamServices* ExamModeFlow::services_ = nullptr;

TEST_F(ExamModeFlow, KeyboardAnswersReachTheServerBeforeTheCloseScreenLetsTheStudentGo)
{
    ExamDashboard* dashboard = reachExam("EXAM-MODE-1");
    ASSERT_NE(dashboard, nullptr);
    screenshot("dashboard");
    BrowserService& browser = client->browser();
    ASSERT_TRUE(waitFor([&] { return browser.window() && browser.window()->tabCount() == 1; }));
    BrowserVC* exam = browser.window()->tab(0);
    ASSERT_TRUE(exam->isExamModeTab());
    ASSERT_NE(client->inAppExam(), nullptr);
    ASSERT_TRUE(waitFor([&] { return text(exam, "progress") == "Question 1 of 7"; })) << text(exam, "status").toStdString();
    EXPECT_EQ(text(exam, "title"), "Class: EXAM-MODE-1");
    EXPECT_EQ(server->requests("examination/api/pc_exam_data/").size(), 1u);
    ASSERT_TRUE(waitFor([&] { return text(exam, "remaining") == "Remaining time: 60 minutes"; })) << text(exam, "remaining").toStdString();
    screenshot("exam-page");

    // A refresh gives an empty page: it is started again, without asking the server again.
    js(exam, QStringLiteral("document.body.dataset.before = 'reload'"));
    exam->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(waitFor([&] {
        return js(exam, QStringLiteral("String(document.body.dataset.before)")) == "undefined" && text(exam, "progress") == "Question 1 of 7";
    })) << text(exam, "status").toStdString();
    EXPECT_EQ(server->requests("examination/api/pc_exam_data/").size(), 1u);

    // The keyboard alone: Alt+Right to the written question, Tab into it, type.
    exam->webView()->setFocus();
    for (int i = 0; i < 3; ++i)
        nextQuestion(exam);
    ASSERT_EQ(text(exam, "progress"), "Question 4 of 7");
    key(exam, Qt::Key_Tab);
    QTest::keyClicks(exam->webView()->focusProxy(), QStringLiteral("Seven: it's odd"));
    screenshot("text-question");
    const fs::path essay = dir / "Ann's essay.pdf";
    test::writeFile(essay, "%PDF-1.4 Ann's worked solution");
    ExamPageBridge::answerNextPanel(essay);
    nextQuestion(exam);
    ASSERT_EQ(text(exam, "progress"), "Question 5 of 7");
    key(exam, Qt::Key_Tab);
    key(exam, Qt::Key_Return); // "Choose a file"
    ASSERT_TRUE(waitFor([&] { return text(exam, "note") == "Chosen: Ann's essay.pdf"; }));
    screenshot("file-question");
    ExamMode& mode = client->inAppExam()->mode();
    ASSERT_TRUE(waitFor([&] { return mode.answerDict().size() == 2; }));

    // Another page in a second tab posts to an exam-mode channel from the bridge's own world.
    browser.openURL(QUrl(QString::fromStdString(server->url("pages/other.html"))));
    ASSERT_TRUE(waitFor([&] { return browser.window()->tabCount() == 2; }));
    BrowserVC* other = browser.window()->tab(1);
    ASSERT_TRUE(waitFor([&] { return other->page()->url().fileName() == "other.html" && !other->page()->isLoading(); }));
    EXPECT_EQ(js(other, QStringLiteral("typeof window.webkit")), "undefined") << "the page itself has no bridge";
    js(other,
       QStringLiteral("webkit.messageHandlers.studentAnswers.postMessage(JSON.stringify("
                      "{questionId: 'q1', studentAnswer: '5', questionType: 'mcq', isLastQuestion: 1}))"),
       QWebEngineScript::ApplicationWorld);
    screenshot("second-tab");
    QTest::qWait(500);
    EXPECT_EQ(mode.answerDict().count("q1"), 0u) << "the message from another page was ignored";
    browser.window()->focusTab(exam);

    nextQuestion(exam);
    nextQuestion(exam);
    ASSERT_EQ(text(exam, "progress"), "Question 7 of 7");
    EXPECT_EQ(text(exam, "next"), "Finish exam");
    screenshot("last-question");
    EXPECT_TRUE(server->requests(submit).empty()) << "no round within the first minute";
    EXPECT_TRUE(alerts.empty()) << "no end offered by the other page";

    // The round the end sends is answered late: meanwhile the close screen waits.
    server->delayAnswers(6, submit, 1);
    nextQuestion(exam); // finishes: "Do you want to end your exam?", answered Ok
    ASSERT_TRUE(waitFor([&] { return browser.closeScreen() && browser.closeScreen()->isVisible(); }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Do you want to end your exam?");
    ASSERT_TRUE(waitFor([&] { return !server->requests(submit).empty(); }));
    const auto uploads = [&] { return server->uploads(); };
    ASSERT_TRUE(waitFor([&] {
        const auto u = uploads();
        return std::any_of(u.begin(), u.end(), [](const auto& x) { return x.fileName == "report.csv"; });
    }));
    EXPECT_FALSE(browser.closeScreen()->isSessionEnded()) << "the report is in, the answers are not";
    // The round waits in the evidence journal, and the close screen says so.
    EXPECT_TRUE(waitFor([&] {
        const auto entries = client->evidenceSpool()->journal().entries();
        return entries.size() == 1 && entries[0].kind == "answers";
    }, 5000));
    EXPECT_TRUE(waitFor([&] { return browser.closeScreen()->waitingLabel()->text().startsWith("Still waiting to be sent: 1 file"); }, 5000))
        << browser.closeScreen()->waitingLabel()->text().toStdString();
    screenshot("close-screen-waiting");

    EXPECT_EQ(closeScreenLetsGo(browser), "after the answers arrived");
    EXPECT_TRUE(client->exam().report.isExamAnswersSent);
    QTest::qWait(600);
    screenshot("close-screen");

    const auto rows = server->answers();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    const auto& records = rows[0]["answersParsed"];
    ASSERT_EQ(records.size(), 2u) << records.dump();
    EXPECT_EQ(records[0]["questionId"], "q4");
    EXPECT_EQ(records[0]["answer"], "Seven: it's odd");
    EXPECT_EQ(records[1]["questionId"], "q5");
    EXPECT_EQ(records[1]["file_key"], "file_0");
    ASSERT_EQ(rows[0]["files"].size(), 1u);
    EXPECT_EQ(rows[0]["files"][0]["fileName"], "Ann's essay.pdf");
    EXPECT_EQ(test::readFile(rows[0]["files"][0]["storedPath"].get<std::string>()), "%PDF-1.4 Ann's worked solution");
    EXPECT_EQ(client->evidenceSpool()->waiting().count, 0u) << "the accepted round left no durable copy";
}

} // namespace

namespace {

// The end of the exam comes while a spoken answer records: the recording is handed in, and the
// close screen lets go only once it reached the server.
TEST_F(ExamModeFlow, ARecordingRunningAtTheEndIsHandedInBeforeTheCloseScreenLetsGo)
{
    ExamDashboard* dashboard = reachExam("EXAM-MODE-2");
    ASSERT_NE(dashboard, nullptr);
    BrowserService& browser = client->browser();
    ASSERT_TRUE(waitFor([&] { return browser.window() && browser.window()->tabCount() == 1; }));
    BrowserVC* exam = browser.window()->tab(0);
    ASSERT_TRUE(waitFor([&] { return text(exam, "progress") == "Question 1 of 7"; }));
    exam->webView()->setFocus();
    for (int i = 0; i < 5; ++i)
        nextQuestion(exam);
    ASSERT_EQ(text(exam, "progress"), "Question 6 of 7");
    key(exam, Qt::Key_Tab);
    key(exam, Qt::Key_Return); // "Start recording"
    ASSERT_TRUE(waitFor([&] { return text(exam, "note").startsWith("Recording"); })) << text(exam, "note").toStdString();
    QTest::qWait(2000); // the spoken answer
    screenshot("recording");

    browser.window()->endButton()->click(); // "Do you want to end your exam?", answered Ok
    ASSERT_TRUE(waitFor([&] { return browser.closeScreen() && browser.closeScreen()->isVisible(); }));
    EXPECT_EQ(closeScreenLetsGo(browser), "after the answers arrived");
    const auto rows = server->answers();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    ASSERT_EQ(rows[0]["answersParsed"].size(), 1u);
    EXPECT_EQ(rows[0]["answersParsed"][0]["questionId"], "q6");
    EXPECT_EQ(rows[0]["answersParsed"][0]["questionType"], "record_audio");
    ASSERT_EQ(rows[0]["files"].size(), 1u);
    EXPECT_EQ(rows[0]["files"][0]["fileName"], "q6.mp3");
    EXPECT_GT(fs::file_size(rows[0]["files"][0]["storedPath"].get<std::string>()), 1000u);
    screenshot("close-screen");
}

} // namespace
