// The browser's rules and windows through the real engine (fixture: BrowserFixture.h).
#include "BrowserFixture.h"

using namespace veyla;
using namespace veyla::desktop;
using veyla::test::Browser;

namespace {

// Also checks the user agent the engine presents and that the profile is off the record, before
// walking the allow-rule table.
TEST_F(Browser, AllowRuleTableDeniedHostsAreNeverAsked)
{
    makeBrowser();
    BrowserVC* tab = openAt(page(0, "start.html"));
    ASSERT_EQ(tab->page()->url(), page(0, "start.html"));
    EXPECT_EQ(tab->page()->profile()->httpUserAgent().toStdString(),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 Safari/605.1.15");
    EXPECT_TRUE(tab->page()->profile()->isOffTheRecord());

    // host is the index into hosts; path is below /pages/; allowed is the expected outcome.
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
    // The cases run in sequence in the same tab, each starting from where the previous one left
    // it.
    for (const auto& c : cases) {
        tab->loadAllowed(page(c.host, c.path));
        if (c.allowed)
            EXPECT_TRUE(waitShown(tab, page(c.host, c.path))) << c.host << " " << c.path;
        else
            EXPECT_TRUE(waitDenied(tab, page(c.host, c.path))) << c.host << " " << c.path;
    }
    screenshot("denied");
    // The 403 page shows the last refused address, which is the final case: host 2's docs/a.html.
    EXPECT_EQ(js(tab, "document.getElementById('message').textContent").toString().toStdString(),
              "Permission not allowed for url `" + base(2) + "pages/docs/a.html`");
    // The streamed front() is evaluated only when the expectation fails, that is, when the list is
    // not empty.
    EXPECT_TRUE(asked(2).empty()) << "127.0.0.3 was asked for " << asked(2).front().path;
    // Host 1 may have been asked only for its allowed page; its other.html must have been refused
    // before any request.
    for (const auto& r : asked(1))
        EXPECT_EQ(r.path, "/pages/docs/a.html");
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Permission not allowed for url `" + base(1) + "pages/other.html`"),
              logLines.end());
    // Same pattern: front() runs only on failure, when alerts is not empty.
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
    // A refused navigation leaves no state to wait for, so the test waits a fixed time and then
    // checks that the URL is unchanged.
    QTest::qWait(700);
    EXPECT_EQ(tab->page()->url(), start);
    typeAddress(tab, "javascript:document.title='hacked'");
    QTest::qWait(700);
    EXPECT_EQ(tab->page()->url(), start);
    // An unchanged title shows that the typed javascript: address was not run.
    EXPECT_EQ(tab->page()->title(), "Exam start");
    typeAddress(tab, "file:///etc/passwd");
    EXPECT_TRUE(waitDenied(tab, QUrl("file:///etc/passwd")));
    // The 403 page must not contain the file's contents.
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
    // An empty log means the xdg-open script on PATH was never run.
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
    // If several HEAD requests reached host 0, the last one is kept.
    std::optional<test::ReceivedRequest> head;
    for (auto& r : asked(0))
        if (r.method == "HEAD")
            head = r;
    ASSERT_TRUE(head) << "no HEAD probe";
    EXPECT_EQ(head->path, "/pages/docs/a.html");
    EXPECT_EQ(head->header("User-Agent"), "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 Safari/605.1.15");
    // Expects the engine's cookie on the client's own probe, which is a separate request from the
    // page load.
    EXPECT_EQ(head->header("Cookie"), "sid=42") << "the engine's cookie reaches the client's own requests";
    screenshot("after-escapes");
}

// Covers a script's window.open to an allowed and to a refused host, a clicked link that opens a
// new tab, and a mailto: open that adds nothing.
TEST_F(Browser, NewWindowsBecomeTabsOfTheOneWindow)
{
    makeBrowser();
    BrowserVC* first = openAt(page(0, "start.html"));
    js(first, QString::fromStdString("window.open('" + base(1) + "pages/docs/a.html')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 2; }, 10000));
    EXPECT_TRUE(waitShown(browser->window()->tab(1), page(1, "docs/a.html")));

    // window.open made tab 1 current, so the exam tab is brought back to the front before clicking
    // into it.
    browser->window()->tabs()->setCurrentIndex(0);
    ASSERT_TRUE(clickUntil(first, "blank", [&] { return browser->window()->tabCount() == 3; }));
    // The tab opened by the click becomes the current one.
    EXPECT_TRUE(waitShown(browser->window()->currentTab(), page(0, "docs/a.html")));

    js(first, QString::fromStdString("window.open('" + base(2) + "pages/other.html')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->window()->tabCount() == 4; }, 10000));
    // The refused window.open still makes a tab, and that tab shows the 403 page without host 2
    // being asked.
    EXPECT_TRUE(waitDenied(browser->window()->currentTab(), page(2, "other.html")));
    EXPECT_TRUE(asked(2).empty());
    js(first, "window.open('mailto:x@example.com')");
    QTest::qWait(700);
    EXPECT_EQ(browser->window()->tabCount(), 4);
    EXPECT_EQ(browserWindows(), 1);
    screenshot("tabs");

    // The exam tab has no close button and stays; other tabs close.
    QTabBar* bar = browser->window()->tabs()->tabBar();
    // The exam tab has no close button on its right side.
    EXPECT_EQ(bar->tabButton(0, QTabBar::RightSide), nullptr);
    // Requests for tabs 0 and 3: only tab 3 closes, so the count goes from 4 to 3 and tab 0 is
    // still `first`.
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
    // xprop and wmctrl take the X window id as a hexadecimal string with a 0x prefix.
    const std::string id = "0x" + QString::number(browser->window()->winId(), 16).toStdString();
    auto state = [&] { return test::commandOutput("xprop", {"-id", id, "_NET_WM_STATE", "_NET_WM_DESKTOP"}); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 10000)) << state();
    EXPECT_NE(state().find("_NET_WM_STATE_ABOVE"), std::string::npos) << state();
    EXPECT_NE(state().find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << state();
    screenshot("fullscreen");

    // The window manager is asked to drop fullscreen; the browser is expected to restore it within
    // the wait.
    test::commandOutput("wmctrl", {"-i", "-r", id, "-b", "remove,fullscreen"});
    QTest::qWait(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; }, 10000)) << state();
    EXPECT_TRUE(browser->window()->isFullScreen());

    // The label shows the text as given. A click on the end button calls onEndRequested exactly
    // once.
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
    // A known clipboard value, so an unchanged clipboard shows that the copy was blocked.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(tab, centerOf(tab, "text"));
    QWidget* target = tab->webView()->focusProxy();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(700);
    // Confirms that Ctrl+A selected something, so an unchanged clipboard is not just an empty
    // copy.
    EXPECT_EQ(js(tab, "window.getSelection().toString().length > 0").toBool(), true) << "the copy had a selection";
    // Read from outside the client, the way another program sees it.
    QProcess xclip;
    // xclip runs in another process and reads the X clipboard itself, not Qt's view of it.
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), "before");

    // A right click must open no popup at all.
    click(tab, centerOf(tab, "text"), Qt::RightButton);
    QTest::qWait(700);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a context menu opened";
}

TEST_F(Browser, ContextMenuWithoutDownloadOrInspect)
{
    // proctorMethod 0: the copy succeeds, and the context menu opens but lacks some entries.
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
    // The lambda assigns `menu` as it tests, so after the wait it points at the open popup.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 10000));
    screenshot("menu");
    QStringList titles;
    // Separators have no text and are skipped. The list must not be empty, or the checks below
    // would pass trivially.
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
    // Only files listed in userFiles are accepted. The file of the same name elsewhere must be
    // refused.
    std::filesystem::create_directories(dir.path() / "home" / "Veyla Exam" / "exam");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    const auto mine = dir.path() / "home" / "Veyla Exam" / "exam" / "answers.pdf";
    const auto other = dir.path() / "elsewhere" / "answers.pdf";
    test::writeFile(mine, "%PDF mine");
    test::writeFile(other, "%PDF someone else's");
    client->response().userFiles = {Url::file(mine)};
    BrowserVC* tab = openAt(page(0, "start.html"));

    QStringList extensions;
    // Captures the extensions the service passes to the answerer and answers with the file outside
    // the list.
    BrowserService::setFileAnswerer([&](const QString&, const QStringList& ext) -> std::optional<QStringList> {
        extensions = ext;
        return QStringList{QString::fromStdString(other.string())};
    });
    // The click counts as handled once an alert arrives.
    ASSERT_TRUE(clickUntil(tab, "file", [&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts.back().title, "Wrong file");
    EXPECT_EQ(alerts.back().informativeText, "You can upload only the files that related to this exam.");
    EXPECT_EQ(extensions, QStringList{"*.pdf"});
    // The refused file is not attached to the input.
    EXPECT_EQ(js(tab, "document.getElementById('file').files.length").toInt(), 0);

    // The second answer names the listed file, which is attached.
    BrowserService::setFileAnswerer([&](const QString&, const QStringList&) -> std::optional<QStringList> {
        return QStringList{QString::fromStdString(mine.string())};
    });
    EXPECT_TRUE(clickUntil(tab, "file", [&] { return js(tab, "document.getElementById('file').files.length").toInt() == 1; }));
    EXPECT_EQ(js(tab, "document.getElementById('file').files[0].name").toString(), "answers.pdf");
}

TEST_F(Browser, BridgeRoundTripOnlyFromTheExamPage)
{
    // openAt(QUrl()) below opens the exam-mode tab without waiting for a given address. Its page
    // posts {loaded: true} through studentAnswers.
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
    // Back is disabled in the exam-mode tab.
    EXPECT_FALSE(exam->toolbarButton(BrowserVC::back)->isEnabled());

    // The page is expected to answer ping(7) with a pong of 7 through the same handler.
    browser->runPageScript("ping(7)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers[1].toObject().value("pong").toInt(), 7);
    // A script error is reported as a log line that starts with this prefix.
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
    // Calls done at once, so the end goes on without composing recordings.
    void composeRecordings(std::function<void()> done) override { done(); }
    void setCloseButtonTitle(const std::string& title) override { browser.setCloseButtonTitle(QString::fromStdString(title)); }
    // When sending finishes, the browser is told that the session closed.
    void sendingDidFinish() override { browser.sessionDidClose(); }
};

TEST_F(Browser, QuizLinkStartsMonitoringOnceAndReviewEndsTheExam)
{
    // Event type 3. Opening the quiz's attempt page starts the exam; opening its review page ends
    // it through BrowserEnding.
    makeBrowser(3);
    auto ending = std::make_shared<BrowserEnding>(*browser);
    int starts = 0;
    browser->onExamPageOpened = [&] {
        ++starts;
        client->exam().examDidStart();
    };
    browser->onReviewPageOpened = [&] { client->exam().endExam(std::nullopt, ending); };
    // The close screen shows this text while waiting.
    browser->setWaitingSummary([] { return QStringLiteral("2 files (1.5 MB) still waiting"); });
    BrowserVC* tab = openAt(page(0, "start.html"));
    EXPECT_FALSE(browser->window()->remainingTimeLabel()->isVisibleTo(browser->window())) << "quiz sessions show no time";

    // Two attempt pages in a row, yet onExamPageOpened fires only once.
    for (const char* next : {"quiz/attempt.php?attempt=1", "quiz/attempt.php?attempt=1&page=1"}) {
        js(tab, QString::fromStdString("location.href = '" + base(0) + "pages/" + next + "'"));
        ASSERT_TRUE(waitShown(tab, page(0, next))) << next;
    }
    EXPECT_EQ(starts, 1);
    js(tab, QString::fromStdString("location.href = '" + base(0) + "pages/quiz/review.php?attempt=1'"));
    // Ending closes the browser window and shows the close screen instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->closeScreen() && browser->closeScreen()->isVisible(); }, 15000));
    EXPECT_EQ(browser->window(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser->closeScreen()->waitingLabel()->isVisible(); }, 3000));
    screenshot("close-screen");
    // The report goes; the in-app exam answers are the exam mode's, so the end is told here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->closeScreen()->button()->text() == "Close Browser"; }, 10000));
    bool reported = false;
    // Polls host 0's uploads until one named report.csv appears.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& u : hosts[0]->uploads())
            reported = reported || u.fileName == "report.csv";
        return reported;
    }, 15000)) << "no report at the server";
    // close() is refused until the session has ended, so the screen stays visible.
    EXPECT_FALSE(browser->closeScreen()->isSessionEnded());
    browser->closeScreen()->close();
    EXPECT_TRUE(browser->closeScreen()->isVisible()) << "the close screen closed before the session ended";
    // After sessionDidClose, the label and button change to the closed state.
    browser->sessionDidClose();
    EXPECT_EQ(browser->closeScreen()->label()->text(),
              "Your session has been successfully closed with the server.\nYou can close the program!");
    EXPECT_EQ(browser->closeScreen()->button()->text(), "Close");
    // Exactly one start notification reached the server despite the two attempt pages.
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
    // Stopping right after starting cancels the load, which must raise no alert either.
    tab->stopLoading();
    QTest::qWait(500);
    EXPECT_TRUE(alerts.empty()) << alerts.front().informativeText.toStdString();
    // An allowed address whose server is gone is.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress("127.0.0.2")));
    const QUrl unreachable(QStringLiteral("http://127.0.0.2:%1/pages/docs/gone.html").arg(gone.serverPort()));
    gone.close();
    tab->loadAllowed(unreachable);
    // The connection failure must produce a "Loading Failed" alert whose text starts with "Error:
    // ".
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 15000));
    EXPECT_EQ(alerts.front().title, "Loading Failed");
    EXPECT_TRUE(alerts.front().informativeText.startsWith("Error: ")) << alerts.front().informativeText.toStdString();
}

} // namespace
