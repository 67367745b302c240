// The restricted exam browser on the real web engine under Xvfb and openbox, against pages
// served by veyla-devserver on three loopback addresses that the browser sees as three hosts:
// 127.0.0.1 the exam's host, 127.0.0.2 an allowed site below /pages/docs, 127.0.0.3 nothing.
// Every server keeps an access log, so a denied host is seen never to be asked.
#include "DesktopTest.h"
#include "DevServer.h"
#include "DownloadServer.h"
#include "TempDir.h"

#include "browser/AllowedWebsitesVC.h"
#include "browser/BrowserService.h"
#include "browser/BrowserVC.h"
#include "browser/BrowserWindow.h"
#include "browser/CloseBrowserVC.h"
#include "browser/WebPage.h"
#include "browser/WebSearchField.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadManagerVC.h"
#include "downloads/EngineDownloadRequest.h"
#include "downloads/SaveDialog.h"
#include "exam/ExamEnding.h"
#include "kit/AlertSheet.h"
#include "kit/FlatButton.h"
#include "kit/Window.h"
#include "model/Publishable.h"
#include "shell/Client.h"
#include "shell/QtMainLoop.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QToolButton>
#include <QMenu>
#include <QProcess>
#include <QWebEngineProfile>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QUrlQuery>

#include <fstream>
#include <sys/stat.h>

using namespace veyla;
using namespace veyla::desktop;

namespace {

const std::filesystem::path testPages = std::filesystem::path(VEYLA_SOURCE_DIR) / "tests" / "data" / "browser";

class Browser : public test::DesktopTest {
public:
    static inline std::unique_ptr<test::DevServer> hosts[3];
    static inline std::unique_ptr<test::TempDir> suiteDir;

    static void SetUpTestSuite()
    {
        suiteDir = std::make_unique<test::TempDir>();
        for (int i = 0; i < 3; ++i) {
            test::DevServerOptions options;
            options.host = "127.0.0." + std::to_string(i + 1);
            options.args = {"--pages", (testPages / "pages").string(), "--quiet"};
            hosts[i] = std::make_unique<test::DevServer>(options);
        }
        // A stand-in for the desktop's opener: whatever reaches it is written down.
        const auto bin = suiteDir->path() / "bin";
        std::filesystem::create_directories(bin);
        test::writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + (suiteDir->path() / "opened.log").string() + "\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        for (auto& h : hosts)
            h.reset();
        suiteDir.reset();
    }

protected:
    static std::string base(int host) { return hosts[host]->baseUrl(); }
    static QUrl page(int host, const std::string& path) { return QUrl(QString::fromStdString(base(host) + "pages/" + path)); }
    static std::string port(int host) { return std::to_string(hosts[host]->port()); }
    // What a host was asked for below /pages/.
    static std::vector<test::ReceivedRequest> asked(int host)
    {
        std::vector<test::ReceivedRequest> out;
        for (auto& r : hosts[host]->requests())
            if (r.path.rfind("/pages", 0) == 0)
                out.push_back(r);
        return out;
    }

    void SetUp() override
    {
        for (auto& h : hosts)
            h->reset();
        std::filesystem::remove(suiteDir->path() / "opened.log");
        AlertSheet::setAnswerer([this](const AlertSheet::Request& request) -> std::optional<QString> {
            alerts.push_back(request);
            return QStringLiteral("Ok");
        });
        // The client's own pages: the real 403 page and a test exam page.
        resources = dir.path() / "resources";
        std::filesystem::create_directories(resources / "exam");
        std::filesystem::create_directories(resources / "browser");
        for (const char* name : {"403.html", "Rec.html"})
            std::filesystem::copy_file(std::filesystem::path(VEYLA_SOURCE_DIR) / "resources" / "browser" / name, resources / "browser" / name);
        std::filesystem::copy_file(testPages / "exam" / "InAppExam.html", resources / "exam" / "InAppExam.html");

        Client::Options options;
        options.serverAddress = base(0);
        options.reachable = [] { return true; };
        options.serviceProgram = "/bin/true";
        options.roots = GlobalConstants::Roots{dir.path() / "tmp-exam", dir.path() / "home", dir.path() / "home" / "Documents"};
        options.storeRoot = dir.path() / "config";
        options.speech = false;
        client = std::make_unique<Client>(options);
    }
    void TearDown() override
    {
        browser.reset();
        client.reset();
        AlertSheet::setAnswerer(nullptr);
        BrowserService::setFileAnswerer(nullptr);
        DesktopTest::TearDown();
    }

    // The event: exam page on host 1, host 2's /pages/docs allowed; copy and paste blocked
    // unless `proctorMethod` is 0. `changes` replaces members of the event.
    void makeBrowser(int eventType = 1, int proctorMethod = 1, const Json& changes = Json::object())
    {
        Json event = {{"status", "success"},
                      {"end", 4102444800},
                      {"event_type", true},
                      {"code", "BROWSE1"},
                      {"eve_name", "Class: Browser exam"},
                      {"student_code", "7"},
                      {"url", base(0) + "pages/start.html"},
                      {"allowed_w", "['127.0.0.2:" + port(1) + "/pages/docs*']"},
                      {"proctor_method_int", std::to_string(proctorMethod)},
                      {"proctor_only", false}};
        event.update(changes);
        client->response()._event = std::make_shared<Response::Event>(event, std::nullopt, std::string("Sam"));
        client->response().eventType = eventType;
        browser = std::make_unique<BrowserService>(BrowserService::Services{
            client->response(), client->network(),
            [this](std::string_view line) {
                logLines.emplace_back(line);
                client->log(line);
            },
            resources, QUrl(), [this] { return client->exam().isEnd(); },
            [this] { return dir.path() / "home" / "Veyla Exam"; }});
    }

    BrowserVC* openAt(const QUrl& start)
    {
        browser->openExam(start);
        BrowserVC* tab = browser->window()->tab(0);
        if (!start.isEmpty())
            waitShown(tab, start);
        return tab;
    }

    // Waits until the tab shows the address (or, for a denial, the 403 page) and has loaded.
    bool waitShown(BrowserVC* tab, const QUrl& url, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return tab->page()->url() == url && !tab->page()->isLoading(); }, ms);
    }
    // Waits for the 403 page naming this address.
    bool waitDenied(BrowserVC* tab, const QUrl& address, int ms = 15000)
    {
        const QString expected = address.toString(QUrl::FullyEncoded);
        return QTest::qWaitFor([&] {
            const QUrl shown = tab->page()->url();
            return shown.fileName() == "403.html" && QUrlQuery(shown).queryItemValue("url", QUrl::FullyDecoded) == expected &&
                   !tab->page()->isLoading();
        }, ms);
    }
    QVariant js(BrowserVC* tab, const QString& script)
    {
        QVariant result;
        bool done = false;
        tab->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        [[maybe_unused]] const bool finished = QTest::qWaitFor([&] { return done; }, 10000);
        return result;
    }
    QPoint centerOf(BrowserVC* tab, const QString& id)
    {
        const auto rect = js(tab, "(function(){var r=document.getElementById('" + id + "').getBoundingClientRect();"
                                  "return [r.left + r.width/2, r.top + r.height/2];})()").toList();
        return rect.size() == 2 ? QPoint(int(rect[0].toDouble()), int(rect[1].toDouble())) : QPoint();
    }
    // Clicks until the page reacted: a busy machine may drop a click on a page just shown.
    bool clickUntil(BrowserVC* tab, const QString& id, const std::function<bool()>& reacted)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(tab, centerOf(tab, id));
            if (QTest::qWaitFor(reacted, 4000))
                return true;
        }
        return false;
    }
    void click(BrowserVC* tab, const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget* target = tab->webView()->focusProxy();
        QTest::mouseClick(target, button, {}, at);
    }
    void typeAddress(BrowserVC* tab, const QString& text)
    {
        tab->addressField()->setFocus();
        tab->addressField()->selectAll();
        QTest::keyClicks(tab->addressField(), text);
        QTest::keyClick(tab->addressField(), Qt::Key_Return);
    }
    std::string opened() const { return test::readFile(suiteDir->path() / "opened.log"); }
    int browserWindows() const
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<BrowserWindow*>(w) && w->isVisible())
                ++n;
        return n;
    }

    test::TempDir dir;
    std::filesystem::path resources;
    std::unique_ptr<Client> client;
    std::unique_ptr<BrowserService> browser;
    std::vector<AlertSheet::Request> alerts;
    std::vector<std::string> logLines;
};

TEST_F(Browser, AllowRuleTableDeniedHostsAreNeverAsked)
{
    makeBrowser();
    BrowserVC* tab = openAt(page(0, "start.html"));
    ASSERT_EQ(tab->page()->url(), page(0, "start.html"));
    EXPECT_EQ(tab->page()->profile()->httpUserAgent().toStdString(),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 Safari/605.1.15");
    EXPECT_TRUE(tab->page()->profile()->isOffTheRecord());

    struct Case {
        int host;
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {0, "other.html", true},        // the exam's host: any page
        {1, "docs/a.html", true},       // the allowed site's entry
        {1, "other.html", false},       // the allowed host, another path
        {2, "other.html", false},       // a host without entry
        {2, "docs/a.html", false},
    };
    for (const auto& c : cases) {
        tab->loadAllowed(page(c.host, c.path));
        if (c.allowed)
            EXPECT_TRUE(waitShown(tab, page(c.host, c.path))) << c.host << " " << c.path;
        else
            EXPECT_TRUE(waitDenied(tab, page(c.host, c.path))) << c.host << " " << c.path;
    }
    screenshot("denied");
    EXPECT_EQ(js(tab, "document.getElementById('message').textContent").toString().toStdString(),
              "Permission not allowed for url `" + base(2) + "pages/docs/a.html`");
    EXPECT_TRUE(asked(2).empty()) << "127.0.0.3 was asked for " << asked(2).front().path;
    for (const auto& r : asked(1))
        EXPECT_EQ(r.path, "/pages/docs/a.html");
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Permission not allowed for url `" + base(1) + "pages/other.html`"),
              logLines.end());
    EXPECT_TRUE(alerts.empty()) << "a refusal is not a failed load: " << alerts.front().informativeText.toStdString();
}

TEST_F(Browser, EscapeAttemptsFail)
{
    makeBrowser();
    BrowserVC* tab = openAt(page(0, "start.html"));
    const QUrl start = page(0, "start.html");

    // A page script sends the tab to a host without entry.
    js(tab, QString::fromStdString("location.href = '" + base(2) + "pages/other.html'"));
    EXPECT_TRUE(waitDenied(tab, page(2, "other.html")));
    tab->loadAllowed(start);
    ASSERT_TRUE(waitShown(tab, start));

    // Inline content as a whole page, and typed script or local files.
    js(tab, "location.href = 'data:text/html,<h1>inline</h1>'");
    QTest::qWait(700);
    EXPECT_EQ(tab->page()->url(), start);
    typeAddress(tab, "javascript:document.title='hacked'");
    QTest::qWait(700);
    EXPECT_EQ(tab->page()->url(), start);
    EXPECT_EQ(tab->page()->title(), "Exam start");
    typeAddress(tab, "file:///etc/passwd");
    EXPECT_TRUE(waitDenied(tab, QUrl("file:///etc/passwd")));
    EXPECT_FALSE(js(tab, "document.body.innerText").toString().contains("root:"));
    typeAddress(tab, "file:///etc/");
    EXPECT_TRUE(waitDenied(tab, QUrl("file:///etc/")));
    tab->loadAllowed(start);
    ASSERT_TRUE(waitShown(tab, start));

    // Links to schemes the browser does not know, clicked with the mouse.
    for (const char* id : {"mail", "scheme", "ssh"}) {
        const QPoint at = centerOf(tab, id);
        ASSERT_FALSE(at.isNull()) << id;
        click(tab, at);
        QTest::qWait(500);
    }
    QTest::qWait(1000);
    EXPECT_EQ(opened(), "") << "the desktop's opener was started";
    EXPECT_EQ(browser->window()->tabCount(), 1);
    EXPECT_EQ(tab->page()->url(), start);

    // A typed address of a forbidden host is refused before any request; an allowed one is
    // probed with the browser's user agent and the student's cookies.
    typeAddress(tab, QString::fromStdString("127.0.0.3:" + port(2) + "/pages/file.zip"));
    EXPECT_TRUE(waitDenied(tab, page(2, "file.zip")));
    EXPECT_TRUE(asked(2).empty());
    typeAddress(tab, QString::fromStdString("127.0.0.1:" + port(0) + "/pages/docs/a.html"));
    EXPECT_TRUE(waitShown(tab, page(0, "docs/a.html")));
    std::optional<test::ReceivedRequest> head;
    for (auto& r : asked(0))
        if (r.method == "HEAD")
            head = r;
    ASSERT_TRUE(head) << "no HEAD probe";
    EXPECT_EQ(head->path, "/pages/docs/a.html");
    EXPECT_EQ(head->header("User-Agent"), "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 Safari/605.1.15");
    EXPECT_EQ(head->header("Cookie"), "sid=42") << "the engine's cookie reaches the client's own requests";
    screenshot("after-escapes");
}

TEST_F(Browser, NewWindowsBecomeTabsOfTheOneWindow)
{
    makeBrowser();
    BrowserVC* first = openAt(page(0, "start.html"));
    js(first, QString::fromStdString("window.open('" + base(1) + "pages/docs/a.html')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 2; }, 10000));
    EXPECT_TRUE(waitShown(browser->window()->tab(1), page(1, "docs/a.html")));

    browser->window()->tabs()->setCurrentIndex(0);
    ASSERT_TRUE(clickUntil(first, "blank", [&] { return browser->window()->tabCount() == 3; }));
    EXPECT_TRUE(waitShown(browser->window()->currentTab(), page(0, "docs/a.html")));

    js(first, QString::fromStdString("window.open('" + base(2) + "pages/other.html')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 4; }, 10000));
    EXPECT_TRUE(waitDenied(browser->window()->currentTab(), page(2, "other.html")));
    EXPECT_TRUE(asked(2).empty());
    js(first, "window.open('mailto:x@example.com')");
    QTest::qWait(700);
    EXPECT_EQ(browser->window()->tabCount(), 4);
    EXPECT_EQ(browserWindows(), 1);
    screenshot("tabs");

    // The exam tab has no close button and stays; other tabs close.
    QTabBar* bar = browser->window()->tabs()->tabBar();
    EXPECT_EQ(bar->tabButton(0, QTabBar::RightSide), nullptr);
    emit browser->window()->tabs()->tabCloseRequested(0);
    emit browser->window()->tabs()->tabCloseRequested(3);
    QTest::qWait(100);
    EXPECT_EQ(browser->window()->tabCount(), 3);
    EXPECT_EQ(browser->window()->tab(0), first);
    // Nor does the window close on the window manager's request.
    browser->window()->close();
    QTest::qWait(100);
    EXPECT_EQ(browserWindows(), 1);
}

TEST_F(Browser, FullScreenAboveOthersComesBack)
{
    makeBrowser();
    openAt(page(0, "start.html"));
    const std::string id = "0x" + QString::number(browser->window()->winId(), 16).toStdString();
    auto state = [&] { return test::commandOutput("xprop", {"-id", id, "_NET_WM_STATE", "_NET_WM_DESKTOP"}); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 10000)) << state();
    EXPECT_NE(state().find("_NET_WM_STATE_ABOVE"), std::string::npos) << state();
    EXPECT_NE(state().find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << state();
    screenshot("fullscreen");

    test::commandOutput("wmctrl", {"-i", "-r", id, "-b", "remove,fullscreen"});
    QTest::qWait(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 10000)) << state();
    EXPECT_TRUE(browser->window()->isFullScreen());

    browser->setRemainingTime("12 min");
    EXPECT_EQ(browser->window()->remainingTimeLabel()->text(), "12 min");
    EXPECT_TRUE(browser->window()->remainingTimeLabel()->isVisibleTo(browser->window()));
    int ends = 0;
    browser->onEndRequested = [&] { ++ends; };
    QTest::mouseClick(browser->window()->endButton(), Qt::LeftButton);
    EXPECT_EQ(ends, 1);
}

TEST_F(Browser, CopyPasteBlockedLeavesClipboardAndHasNoMenu)
{
    makeBrowser(1, 1);
    BrowserVC* tab = openAt(page(0, "start.html"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(tab, centerOf(tab, "text"));
    QWidget* target = tab->webView()->focusProxy();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(700);
    EXPECT_EQ(js(tab, "window.getSelection().toString().length > 0").toBool(), true) << "the copy had a selection";
    // Read from outside the client, the way another program sees it.
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), "before");

    click(tab, centerOf(tab, "text"), Qt::RightButton);
    QTest::qWait(700);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a context menu opened";
}

TEST_F(Browser, ContextMenuWithoutDownloadOrInspect)
{
    makeBrowser(1, 0);
    BrowserVC* tab = openAt(page(0, "start.html"));
    // Without the block the same keys do copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(tab, centerOf(tab, "text"));
    QTest::keyClick(tab->webView()->focusProxy(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(tab->webView()->focusProxy(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().contains("Some exam text"); }, 5000))
        << QGuiApplication::clipboard()->text().toStdString();
    click(tab, centerOf(tab, "blank"), Qt::RightButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 10000));
    screenshot("menu");
    QStringList titles;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            titles << a->text();
    EXPECT_FALSE(titles.isEmpty());
    for (const QString& t : titles) {
        EXPECT_FALSE(t.contains("download", Qt::CaseInsensitive)) << t.toStdString();
        EXPECT_FALSE(t.contains("inspect", Qt::CaseInsensitive)) << t.toStdString();
        EXPECT_FALSE(t.contains("source", Qt::CaseInsensitive)) << t.toStdString();
    }
    menu->close();
}

TEST_F(Browser, FileChooserOnlyTheStudentsFiles)
{
    makeBrowser();
    std::filesystem::create_directories(dir.path() / "home" / "Veyla Exam" / "exam");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    const auto mine = dir.path() / "home" / "Veyla Exam" / "exam" / "answers.pdf";
    const auto other = dir.path() / "elsewhere" / "answers.pdf";
    test::writeFile(mine, "%PDF mine");
    test::writeFile(other, "%PDF someone else's");
    client->response().userFiles = {Url::file(mine)};
    BrowserVC* tab = openAt(page(0, "start.html"));

    QStringList extensions;
    BrowserService::setFileAnswerer([&](const QString&, const QStringList& ext) -> std::optional<QStringList> {
        extensions = ext;
        return QStringList{QString::fromStdString(other.string())};
    });
    ASSERT_TRUE(clickUntil(tab, "file", [&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts.back().title, "Wrong file");
    EXPECT_EQ(alerts.back().informativeText, "You can upload only the files that related to this exam.");
    EXPECT_EQ(extensions, QStringList{"*.pdf"});
    EXPECT_EQ(js(tab, "document.getElementById('file').files.length").toInt(), 0);

    BrowserService::setFileAnswerer([&](const QString&, const QStringList&) -> std::optional<QStringList> {
        return QStringList{QString::fromStdString(mine.string())};
    });
    EXPECT_TRUE(clickUntil(tab, "file", [&] { return js(tab, "document.getElementById('file').files.length").toInt() == 1; }));
    EXPECT_EQ(js(tab, "document.getElementById('file').files[0].name").toString(), "answers.pdf");
}

TEST_F(Browser, BridgeRoundTripOnlyFromTheExamPage)
{
    makeBrowser(1);
    std::vector<QJsonValue> answers;
    browser->addPageHandler("studentAnswers", [&](const QJsonValue& v) { answers.push_back(v); });
    int loaded = 0;
    browser->onExamModePageLoaded = [&] { ++loaded; };
    BrowserVC* exam = openAt(QUrl());
    ASSERT_TRUE(exam->isExamModeTab());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 15000));
    EXPECT_EQ(answers[0].toObject().value("loaded").toBool(), true);
    EXPECT_EQ(loaded, 1);
    EXPECT_FALSE(exam->toolbarButton(BrowserVC::back)->isEnabled());

    browser->runPageScript("ping(7)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers[1].toObject().value("pong").toInt(), 7);
    browser->runPageScript("noSuchFunction()");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return std::any_of(logLines.begin(), logLines.end(), [](const std::string& l) {
            return l.rfind("Exam page script failed: Error: noSuchFunction is not defined", 0) == 0;
        });
    }, 10000));

    // A web page in another tab has no bridge in its world and cannot reach ours.
    browser->openURL(page(0, "start.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 2; }, 10000));
    BrowserVC* web = browser->window()->tab(1);
    ASSERT_TRUE(waitShown(web, page(0, "start.html")));
    EXPECT_EQ(js(web, "typeof window.webkit").toString(), "undefined");
    js(web, "try { webkit.messageHandlers.studentAnswers.postMessage({forged: true}); } catch (e) {}");
    QTest::qWait(500);
    EXPECT_EQ(answers.size(), 2u);
    screenshot("exam-page");
}

// Stands in for the exam window: the parts of the end that concern the browser.
struct BrowserEnding : ExamEnding {
    BrowserService& browser;
    explicit BrowserEnding(BrowserService& b) : browser(b) {}
    void publishCompanionEnd() override {}
    void markCancellable() override {}
    void disconnectBroker() override {}
    void closeBrowserAndSideWindows() override { browser.closeAll(); }
    void showRemoval(const std::string&) override {}
    void showCloseScreen() override { browser.showCloseScreen(); }
    void stopMonitors() override {}
    void composeRecordings(std::function<void()> done) override { done(); }
    void setCloseButtonTitle(const std::string& title) override { browser.setCloseButtonTitle(QString::fromStdString(title)); }
    void sendingDidFinish() override { browser.sessionDidClose(); }
};

TEST_F(Browser, QuizLinkStartsMonitoringOnceAndReviewEndsTheExam)
{
    makeBrowser(3);
    auto ending = std::make_shared<BrowserEnding>(*browser);
    int starts = 0;
    browser->onExamPageOpened = [&] {
        ++starts;
        client->exam().examDidStart();
    };
    browser->onReviewPageOpened = [&] { client->exam().endExam(std::nullopt, ending); };
    browser->setWaitingSummary([] { return QStringLiteral("2 files (1.5 MB) still waiting"); });
    BrowserVC* tab = openAt(page(0, "start.html"));
    EXPECT_FALSE(browser->window()->remainingTimeLabel()->isVisibleTo(browser->window())) << "quiz sessions show no time";

    for (const char* next : {"quiz/attempt.php?attempt=1", "quiz/attempt.php?attempt=1&page=1"}) {
        js(tab, QString::fromStdString("location.href = '" + base(0) + "pages/" + next + "'"));
        ASSERT_TRUE(waitShown(tab, page(0, next))) << next;
    }
    EXPECT_EQ(starts, 1);
    js(tab, QString::fromStdString("location.href = '" + base(0) + "pages/quiz/review.php?attempt=1'"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->closeScreen() && browser->closeScreen()->isVisible(); }, 15000));
    EXPECT_EQ(browser->window(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser->closeScreen()->waitingLabel()->isVisible(); }, 3000));
    screenshot("close-screen");
    // The report goes; the in-app exam answers are the exam mode's, so the end is told here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->closeScreen()->button()->text() == "Close Browser"; }, 10000));
    bool reported = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& u : hosts[0]->uploads())
            reported = reported || u.fileName == "report.csv";
        return reported;
    }, 15000)) << "no report at the server";
    EXPECT_FALSE(browser->closeScreen()->isSessionEnded());
    browser->closeScreen()->close();
    EXPECT_TRUE(browser->closeScreen()->isVisible()) << "the close screen closed before the session ended";
    browser->sessionDidClose();
    EXPECT_EQ(browser->closeScreen()->label()->text(),
              "Your session has been successfully closed with the server.\nYou can close the program!");
    EXPECT_EQ(browser->closeScreen()->button()->text(), "Close");
    EXPECT_EQ(hosts[0]->requests("external_notifications/start_student_event/").size(), 1u);
    screenshot("closed");
}

TEST_F(Browser, LoadingFailedOnlyForRealFailures)
{
    makeBrowser();
    BrowserVC* tab = openAt(page(0, "start.html"));
    // A refused and a cancelled navigation are not failures.
    js(tab, QString::fromStdString("location.href = '" + base(2) + "pages/other.html'"));
    EXPECT_TRUE(waitDenied(tab, page(2, "other.html")));
    tab->loadAllowed(page(0, "start.html"));
    ASSERT_TRUE(waitShown(tab, page(0, "start.html")));
    tab->loadAllowed(page(0, "docs/a.html"));
    tab->stopLoading();
    QTest::qWait(500);
    EXPECT_TRUE(alerts.empty()) << alerts.front().informativeText.toStdString();
    // An allowed address whose server is gone is.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress("127.0.0.2")));
    const QUrl unreachable(QStringLiteral("http://127.0.0.2:%1/pages/docs/gone.html").arg(gone.serverPort()));
    gone.close();
    tab->loadAllowed(unreachable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 15000));
    EXPECT_EQ(alerts.front().title, "Loading Failed");
    EXPECT_TRUE(alerts.front().informativeText.startsWith("Error: ")) << alerts.front().informativeText.toStdString();
}

TEST_F(Browser, RecordingPageWhileAnotherProgramRecords)
{
    makeBrowser();
    Publishable<bool> isRecording(false);
    browser->followScreenRecording(isRecording);
    BrowserVC* exam = openAt(page(0, "start.html"));
    const QUrl rec = QUrl::fromLocalFile(QString::fromStdString((resources / "browser" / "Rec.html").string()));

    isRecording = true;
    ASSERT_TRUE(waitShown(exam, rec));
    // Neither a new tab nor the page's own scripts get past it while the recording lasts.
    browser->openURL(page(0, "docs/a.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 2; }, 10000));
    BrowserVC* second = browser->window()->tab(1);
    ASSERT_TRUE(waitShown(second, rec));
    exam->loadAllowed(page(0, "other.html"));
    QTest::qWait(700);
    EXPECT_EQ(exam->page()->url(), rec);
    screenshot("recording");

    // Once it stops, the exam tab goes back; the tab that never showed its page loads it.
    isRecording = false;
    EXPECT_TRUE(waitShown(exam, page(0, "start.html")));
    EXPECT_TRUE(waitShown(second, page(0, "docs/a.html")));

    // An event that lets the screen be recorded keeps its pages.
    browser.reset();
    makeBrowser(1, 1, {{"recording_programs", false}});
    ASSERT_TRUE(client->response().event().canRecordScreen);
    BrowserVC* free = openAt(page(0, "start.html"));
    browser->setScreenRecordedByOther(true);
    QTest::qWait(700);
    EXPECT_EQ(free->page()->url(), page(0, "start.html"));
}

TEST_F(Browser, AllowedWebsitesWindowByKeyboard)
{
    makeBrowser(1, 1,
                {{"allowed_w", "['http://127.0.0.2:" + port(1) + "/pages/docs*', 'http://127.0.0.2:" + port(1) +
                                   "/pages/docs/a.html?from=list&n=1', '$http://127.0.0.3:" + port(2) + "/pages/private*']"}});
    browser->toolbar.allowedWebsites = [this] { AllowedWebsitesVC::open(*browser); };
    BrowserVC* exam = openAt(page(0, "start.html"));
    auto* button = qobject_cast<QPushButton*>(exam->toolbarButton(BrowserVC::allowedWebsites));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibleName(), "Allowed websites");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    Window* window = AllowedWebsitesVC::window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    auto* list = qobject_cast<AllowedWebsitesVC*>(window->content());
    ASSERT_TRUE(list);
    QStringList rows;
    for (const auto& r : list->rows())
        rows << r.text;
    const QString other = QString::fromStdString("http://127.0.0.2:" + port(1));
    // The private entry is not listed; the numbering of the entries starts again at 1 when
    // the session did not come from a link.
    EXPECT_EQ(rows, QStringList({"link 1: Exam Link", "link 1: " + other + "/pages/docs*",
                                 "link 2: " + other + "/pages/docs/a.html?from=list&n=1"}));
    EXPECT_EQ(list->rowButton(2)->accessibleName(), rows[2]);
    EXPECT_EQ(list->rowButton(0)->text(), rows[0]);
    // Too long for the window: shortened in the middle, its "&" no shortcut.
    const QString shown = list->rowButton(2)->text();
    EXPECT_TRUE(shown.startsWith("link 2: ") && shown.endsWith("list&&n=1")) << shown.toStdString();
    EXPECT_LE(list->rowButton(2)->width(), window->width());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->rowButton(0)->hasFocus(); }, 3000));
    screenshot("allowed-websites");

    // Down twice and Return: the row opens in a new tab through the allow rule, and the window goes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(list->rowButton(2)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 2; }, 10000));
    EXPECT_TRUE(waitShown(browser->window()->tab(1), QUrl(other + "/pages/docs/a.html?from=list&n=1")));

    // Escape closes it without opening anything.
    browser->toolbar.allowedWebsites();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 3000));
    EXPECT_EQ(browser->window()->tabCount(), 2);
}

TEST_F(Browser, AddressFieldShowsTheSiteIconAndTheLoadProgress)
{
    makeBrowser();
    test::writeFile(hosts[0]->dataDir() / "downloads" / "slow.png", test::randomBytes(40'000, 3));
    BrowserVC* tab = openAt(page(0, "start.html"));
    WebSearchField* field = tab->addressField();
    EXPECT_EQ(field->iconHost(), "") << "start.html has no icon: the search icon stays";

    // Whether the bar ever spanned the field: the full bar shows only half a second.
    struct Filled : QObject {
        bool filled = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* bar = static_cast<QWidget*>(watched);
            if (event->type() == QEvent::Resize && bar->width() >= bar->parentWidget()->width())
                filled = true;
            return false;
        }
    } widest;
    field->progressBar()->installEventFilter(&widest);

    // The slow image keeps the page loading about two seconds.
    tab->loadAllowed(page(0, "slow.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->progressBar()->isVisible() && field->progressBar()->width() >= int(field->width() / 3.9); }, 10000));
    EXPECT_LT(field->progressBar()->width(), field->width()) << "full before the page finished";
    EXPECT_EQ(tab->toolbarButton(BrowserVC::refresh)->property("text").toString(), "X");
    screenshot("loading");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->page()->isLoading(); }, 15000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !field->progressBar()->isVisible(); }, 3000));
    EXPECT_TRUE(widest.filled) << "the bar never filled";
    field->progressBar()->removeEventFilter(&widest);
    EXPECT_EQ(tab->toolbarButton(BrowserVC::refresh)->property("text").toString(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->iconHost() == "127.0.0.1"; }, 5000));
    screenshot("favicon");

    // Another host without icon shows the search icon; the first host's icon comes back at once.
    tab->loadAllowed(page(1, "docs/a.html"));
    ASSERT_TRUE(waitShown(tab, page(1, "docs/a.html")));
    EXPECT_EQ(field->iconHost(), "");
    tab->loadAllowed(page(0, "start.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->page()->url() == page(0, "start.html"); }, 10000));
    EXPECT_EQ(field->iconHost(), "127.0.0.1");

    // At most ten hosts are kept; the oldest goes first.
    const QIcon icon = field->style()->standardIcon(QStyle::SP_FileIcon);
    for (int i = 0; i < WebSearchField::faviconCapacity; ++i)
        field->setFavicon(QStringLiteral("host%1.example").arg(i), icon);
    EXPECT_FALSE(field->hasFavicon("127.0.0.1"));
    EXPECT_TRUE(field->hasFavicon("host0.example"));
    EXPECT_TRUE(field->hasFavicon("host9.example"));
}

TEST_F(Browser, LinkDownloadGoesThroughTheClientsDownloadManager)
{
    makeBrowser();
    const std::string bytes = test::randomBytes(450'000, 21);
    test::writeFile(hosts[0]->dataDir() / "downloads" / "notes.zip", bytes);
    QtMainLoop loop;
    DownloadManager::Options options;
    options.resumeRoot = dir.path() / "event";
    options.cookies = [this](const Url& address) { return browser->cookies().headerFor(address); };
    DownloadManager manager(loop, options);
    DownloadHandler handler(manager);
    browser->downloadHandler = [&](QWebEngineDownloadRequest* request) { return handler.handle(request); };
    browser->toolbar.downloads = [&](QWidget* anchor) { DownloadManagerVC::popUp(manager, anchor); };
    const auto saved = dir.path() / "home" / "Downloads" / "notes.zip";
    std::filesystem::create_directories(saved.parent_path());
    QStringList presets;
    SaveDialog::setAnswerer([&](const QString& preset) -> std::optional<QString> {
        presets << preset;
        return QString::fromStdString(saved.string());
    });
    struct Reset {
        ~Reset() { SaveDialog::setAnswerer(nullptr); }
    } reset;

    // start.html leaves a cookie in the engine, which the client's own transfer carries.
    BrowserVC* tab = openAt(page(0, "start.html"));
    tab->loadAllowed(page(0, "downloads.html"));
    ASSERT_TRUE(waitShown(tab, page(0, "downloads.html")));
    ASSERT_TRUE(clickUntil(tab, "notes", [&] { return !manager.downloaders().empty(); })) << ::testing::PrintToString(logLines);
    ASSERT_EQ(presets.size(), 1);
    EXPECT_TRUE(presets[0].endsWith("/notes.zip")) << presets[0].toStdString();
    const int id = manager.downloaders().back().id;
    EXPECT_EQ(browser->window()->tabCount(), 1);
    EXPECT_EQ(tab->page()->url(), page(0, "downloads.html"));

    // The toolbar's button opens the list, by keyboard.
    auto* button = qobject_cast<QToolButton*>(tab->toolbarButton(BrowserVC::downloads));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibleName(), "Downloads");
    EXPECT_EQ(button->icon().name(), "folder-download") << "not the theme's icon";
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    DownloadManagerVC* list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* l = dynamic_cast<DownloadManagerVC*>(w); l && l->isVisible())
                list = l;
        return list != nullptr;
    }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->cell(0) != nullptr; }, 3000));
    EXPECT_EQ(list->cell(0)->labelText->text(), "notes.zip");

    // Paused once on the way and resumed where it stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.find(id)->totalBytesWritten.value_or(0) > 100'000; }, 15000));
    screenshot("download-running");
    QTest::mouseClick(list->cell(0)->button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.find(id)->state == DownloadManager::State::paused; }, 5000));
    QTest::qWait(300);
    QTest::mouseClick(list->cell(0)->button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.find(id)->state == DownloadManager::State::done; }, 20000))
        << manager.find(id)->error;
    EXPECT_EQ(test::sha256Hex(test::readFile(saved)), test::sha256Hex(bytes));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->cell(0)->labelDownloadInfo->text().endsWith(" - Download Completed"); }, 3000))
        << list->cell(0)->labelDownloadInfo->text().toStdString();
    screenshot("download-done");

    std::vector<test::ReceivedRequest> gets;
    for (auto& r : hosts[0]->requests())
        if (r.path == "/downloads/notes.zip")
            gets.push_back(r);
    ASSERT_GE(gets.size(), 2u);
    const auto& resumed = gets.back();
    EXPECT_EQ(resumed.header("Range").rfind("bytes=", 0), 0u) << resumed.header("Range");
    EXPECT_EQ(resumed.header("Cookie"), "sid=42");
    EXPECT_EQ(resumed.header("platform"), "macOS");
    list->close();
}

} // namespace
