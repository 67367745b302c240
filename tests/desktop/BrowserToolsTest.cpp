// The browser's tools through the real engine: the recording page, the allowed-websites
// window, the address field's icon and progress, and a link download handed to the client.
#include "BrowserFixture.h"

#include <QGraphicsEffect>

using namespace veyla;
using namespace veyla::desktop;
using veyla::test::Browser;

namespace {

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
    // And the next recording again.
    isRecording = true;
    EXPECT_TRUE(waitShown(exam, rec));
    isRecording = false;
    EXPECT_TRUE(waitShown(exam, page(0, "start.html")));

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

    // Typing in it: taller and shadowed; back to its resting look once the focus leaves.
    field->activateWindow();
    field->setFocus(Qt::ShortcutFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 3000));
    EXPECT_EQ(field->height(), 28);
    EXPECT_TRUE(field->graphicsEffect() && field->graphicsEffect()->isEnabled());
    screenshot("address-editing");
    tab->webView()->setFocus(Qt::ShortcutFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }, 3000));
    EXPECT_EQ(field->height(), 24);
    EXPECT_FALSE(field->graphicsEffect()->isEnabled());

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
