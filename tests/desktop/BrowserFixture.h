#pragma once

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

namespace veyla::test {

using namespace veyla::desktop;

// Its pages subdirectory is what the servers serve; its exam subdirectory supplies InAppExam.html,
// which SetUp copies into the client's resources.
inline const std::filesystem::path testPages = std::filesystem::path(VEYLA_SOURCE_DIR) / "tests" / "data" / "browser";

class Browser : public test::DesktopTest {
public:
    // Index i serves 127.0.0.(i+1), so every helper's `host` argument must be 0, 1 or 2. These are
    // static, so the servers and their ports last for the whole suite.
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
        // bin is put before the existing PATH below, so a lookup of xdg-open finds this script
        // first. chmod 0755 makes it executable.
        std::filesystem::create_directories(bin);
        // The script only appends "$@" to opened.log, so opened() returns whatever the client
        // tried to hand to the desktop.
        test::writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + (suiteDir->path() / "opened.log").string() + "\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // The servers go before the directory that holds the script and its log.
        for (auto& h : hosts)
            h.reset();
        suiteDir.reset();
    }

protected:
    static std::string base(int host) { return hosts[host]->baseUrl(); }
    // Plain concatenation. For example, page(1, "docs/a.html") is base(1) followed by
    // "pages/docs/a.html".
    static QUrl page(int host, const std::string& path) { return QUrl(QString::fromStdString(base(host) + "pages/" + path)); }
    static std::string port(int host) { return std::to_string(hosts[host]->port()); }
    // What a host was asked for below /pages/.
    static std::vector<test::ReceivedRequest> asked(int host)
    {
        std::vector<test::ReceivedRequest> out;
        // rfind(prefix, 0) == 0 is a prefix test. HEAD and GET requests both count, but paths such
        // as /downloads/notes.zip do not.
        for (auto& r : hosts[host]->requests())
            if (r.path.rfind("/pages", 0) == 0)
                out.push_back(r);
        return out;
    }

    void SetUp() override
    {
        // The servers outlive each test, so each is reset here before this test's requests are
        // counted.
        for (auto& h : hosts)
            h->reset();
        // Starts each test without the log, so opened() shows only this test's launches. Removing
        // a file that is not there is not an error.
        std::filesystem::remove(suiteDir->path() / "opened.log");
        // No alert waits for an answer. Tests read `alerts` to see refusals and load failures.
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
        // The client's own requests, such as the report upload and the start notification, go to
        // host 0.
        options.serverAddress = base(0);
        options.reachable = [] { return true; };
        options.serviceProgram = "/bin/true";
        // The exam, home and documents roots all lie under the per-test directory, so nothing
        // outside it is touched.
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
        // Runs before the Event is built from the JSON, so any key in `changes` takes effect in
        // the response.
        event.update(changes);
        client->response()._event = std::make_shared<Response::Event>(event, std::nullopt, std::string("Sam"));
        client->response().eventType = eventType;
        // Log lines go both to logLines, which tests search, and to the client's own log. The last
        // argument is the directory "home/Veyla Exam" that the file chooser test fills.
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
        // Tab 0 is the exam tab. An empty start skips the wait, which suits an exam-mode tab that
        // loads its own page.
        browser->openExam(start);
        BrowserVC* tab = browser->window()->tab(0);
        if (!start.isEmpty())
            waitShown(tab, start);
        return tab;
    }

    // Waits until the tab shows the address (or, for a denial, the 403 page) and has loaded.
    bool waitShown(BrowserVC* tab, const QUrl& url, int ms = 15000)
    {
        // Both conditions are needed: the URL changes before the page has finished loading.
        return QTest::qWaitFor([&] { return tab->page()->url() == url && !tab->page()->isLoading(); }, ms);
    }
    // Waits for the 403 page naming this address.
    bool waitDenied(BrowserVC* tab, const QUrl& address, int ms = 15000)
    {
        // The 403 page carries the refused address in its url query item. After decoding, that
        // item must equal the fully encoded form of the address, e.g. page(2, "other.html").
        const QString expected = address.toString(QUrl::FullyEncoded);
        return QTest::qWaitFor([&] {
            const QUrl shown = tab->page()->url();
            return shown.fileName() == "403.html" && QUrlQuery(shown).queryItemValue("url", QUrl::FullyDecoded) == expected &&
                   !tab->page()->isLoading();
        }, ms);
    }
    // runJavaScript is asynchronous. The callback fills `result`, and the wait is capped at 10 s;
    // if no answer comes, the returned QVariant is invalid.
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
        // Anything other than a two-element list, e.g. an unknown id, gives a null QPoint, which
        // callers can assert against.
        return rect.size() == 2 ? QPoint(int(rect[0].toDouble()), int(rect[1].toDouble())) : QPoint();
    }
    // Clicks until the page reacted: a busy machine may drop a click on a page just shown.
    bool clickUntil(BrowserVC* tab, const QString& id, const std::function<bool()>& reacted)
    {
        // At most three clicks, each followed by up to 4 s of waiting, so a failure takes about 12
        // s.
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(tab, centerOf(tab, id));
            if (QTest::qWaitFor(reacted, 4000))
                return true;
        }
        return false;
    }
    void click(BrowserVC* tab, const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        // Input goes to the view's focus proxy, the child widget that receives the engine's mouse
        // events.
        QWidget* target = tab->webView()->focusProxy();
        QTest::mouseClick(target, button, {}, at);
    }
    void typeAddress(BrowserVC* tab, const QString& text)
    {
        tab->addressField()->setFocus();
        // Selecting all first means the typed text replaces the current address instead of being
        // inserted into it. Return submits it.
        tab->addressField()->selectAll();
        QTest::keyClicks(tab->addressField(), text);
        QTest::keyClick(tab->addressField(), Qt::Key_Return);
    }
    std::string opened() const { return test::readFile(suiteDir->path() / "opened.log"); }
    int browserWindows() const
    {
        int n = 0;
        // Only visible windows count, so a window that was asked to close but stayed is still
        // counted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<BrowserWindow*>(w) && w->isVisible())
                ++n;
        return n;
    }

    // A fresh instance per test, so resources, config and home start empty each time.
    test::TempDir dir;
    std::filesystem::path resources;
    std::unique_ptr<Client> client;
    std::unique_ptr<BrowserService> browser;
    std::vector<AlertSheet::Request> alerts;
    std::vector<std::string> logLines;
};

} // namespace veyla::test
