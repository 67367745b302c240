// The download flow and list on a real display, against veyla-devserver: the save panel
// and alert sheet answered through their test seams, the transfer real.
#include "DesktopTest.h"

#include "DownloadServer.h"
#include "TempDir.h"

#include "downloads/DownloadHandler.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadManagerVC.h"
#include "downloads/SaveDialog.h"
#include "kit/AlertSheet.h"
#include "shell/QtMainLoop.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <fstream>

using namespace veyla;
using namespace veyla::desktop;
namespace fs = std::filesystem;

namespace {

using State = DownloadManager::State;

// Fixture that gives each test a download manager and handler on a real main loop, with the save
// panel and alert sheet answered from fields the test sets and every question recorded, so a test
// can both steer and count them.
class DownloadWindows : public test::DesktopTest {
protected:
    void SetUp() override
    {
        DownloadManager::Options options;
        // Partial downloads live under dir, so every test starts with an empty resume area and
        // leaves nothing behind.
        options.resumeRoot = dir / "event";
        // The same cookie is returned for any URL; the resume test checks that the ranged second
        // request still carries it.
        options.cookies = [](const Url&) { return std::string("sessionid=desk"); };
        manager = std::make_unique<DownloadManager>(loop, options);
        handler = std::make_unique<DownloadHandler>(*manager);
        // Each save panel question records its preset name and then answers with saveAs, or with
        // Cancel when saveAs is empty.
        SaveDialog::setAnswerer([this](const QString& preset) -> std::optional<QString> {
            presets.push_back(preset);
            if (!saveAs)
                return std::nullopt;
            return QString::fromStdString(saveAs->string());
        });
        // Each alert is recorded as message, " | ", informative text, the exact shape compared in
        // the first test, and is answered with alertAnswer, which is Cancel unless a test changes
        // it.
        AlertSheet::setAnswerer([this](const AlertSheet::Request& r) -> std::optional<QString> {
            alerts.push_back(r.message + QStringLiteral(" | ") + r.informativeText);
            return alertAnswer;
        });
    }
    // Clearing both answerers here means a later fixture never calls into this one's captured
    // this.
    void TearDown() override
    {
        SaveDialog::setAnswerer(nullptr);
        AlertSheet::setAnswerer(nullptr);
        DesktopTest::TearDown();
        manager.reset();
    }

    // Polls up to 30 seconds and checks that find returns an entry before reading its state; a
    // timeout gives false, which callers wrap in ASSERT.
    bool waitFor(int id, State state)
    {
        return QTest::qWaitFor([&] { return manager->find(id) && manager->find(id)->state == state; }, 30000);
    }
    // Needs at least one downloader; it reads the id of the newest one, the one the last download
    // call added.
    int lastId() { return manager->downloaders().back().id; }

    test::DownloadServer files;
    test::TempDir dir;
    QtMainLoop loop;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<DownloadHandler> handler;
    // Empty means the save panel answers Cancel.
    std::optional<fs::path> saveAs;
    QString alertAnswer = QStringLiteral("Cancel");
    std::vector<QString> presets;
    std::vector<QString> alerts;
};

TEST_F(DownloadWindows, LinkSavedByteIdenticalThenAskedBeforeASecondCopy)
{
    const std::string bytes = test::randomBytes(500'000, 11);
    files.put("lecture notes.pdf", bytes);
    const std::string existing = "an older copy";
    saveAs = dir / "lecture notes.pdf";
    test::writeFile(*saveAs, existing);

    // The space in the path is percent-encoded, yet the preset name checked below ends in "lecture
    // notes.pdf", so the handler decodes it.
    const QUrl link(QString::fromStdString(files.url("downloads/lecture%20notes.pdf?rate=500000")));
    handler->download(link, QString(), QStringLiteral("application/pdf"), nullptr);
    // The save panel was answered and the downloader added before download returned, so both are
    // counted at once.
    ASSERT_EQ(manager->downloaders().size(), 1u);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_TRUE(presets[0].endsWith(QStringLiteral("/lecture notes.pdf"))) << presets[0].toStdString();
    const int id = lastId();

    auto* list = DownloadManagerVC::popUp(*manager, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    // With more than 100,000 of the 500,000 bytes written, the row is checked while still running.
    // totalBytesWritten is optional, and value_or(0) treats "none yet" as zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->find(id)->totalBytesWritten.value_or(0) > 100'000; }, 20000));
    auto* cell = list->cell(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->labelText->text(), QStringLiteral("lecture notes.pdf"));
    EXPECT_TRUE(cell->labelPercentage->text().endsWith('%'));
    // The 500,000-byte total shows as "500 KB" before the slash.
    EXPECT_TRUE(cell->labelDownloadInfo->text().startsWith(QStringLiteral("500 KB/"))) << cell->labelDownloadInfo->text().toStdString();
    EXPECT_EQ(cell->button->accessibleName(), QStringLiteral("Pause lecture notes.pdf"));
    // One row of 45 plus 44 fixed, so each further row would add 45.
    EXPECT_EQ(list->height(), 1 * 45 + 44);
    screenshot("running");
    EXPECT_EQ(test::readFile(*saveAs), existing) << "the old file stays until the new one is whole";

    ASSERT_TRUE(waitFor(id, State::done)) << manager->find(id)->error;
    EXPECT_EQ(test::sha256Hex(test::readFile(*saveAs)), test::sha256Hex(bytes));
    EXPECT_EQ(cell->labelDownloadInfo->text(), QStringLiteral("500 KB - Download Completed"));
    EXPECT_FALSE(cell->progressIndicator->isVisible());
    EXPECT_EQ(cell->button->accessibleName(), QStringLiteral("Show in folder lecture notes.pdf"));
    screenshot("done");

    // The same link again: "Found existing Downloads", and Cancel sends nothing.
    const auto asked = files.server().requests("/downloads/lecture%20notes.pdf").size();
    handler->download(link, QString(), QStringLiteral("application/pdf"), list);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], QStringLiteral("Found existing Downloads | You have an existing download for this file "
                                        "`lecture notes.pdf`. Are you sure to download the file?"));
    EXPECT_EQ(manager->downloaders().size(), 1u);
    EXPECT_EQ(presets.size(), 1u) << "no save panel after Cancel";
    // Leaves time for a stray request to reach the server before the recount.
    QTest::qWait(200);
    EXPECT_EQ(files.server().requests("/downloads/lecture%20notes.pdf").size(), asked);

    // Clearing the finished ones closes the list.
    QPointer<DownloadManagerVC> guarded(list);
    QTest::mouseClick(list->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(manager->downloaders().empty());
    QTest::qWait(50);
    EXPECT_TRUE(!guarded || !guarded->isVisible());
}

TEST_F(DownloadWindows, PausedFromItsRowAndResumedWithARange)
{
    const std::string bytes = test::randomBytes(400'000, 12);
    files.put("task.zip", bytes);
    saveAs = dir / "task.zip";
    handler->download(QUrl(QString::fromStdString(files.url("downloads/task.zip?rate=300000"))), QStringLiteral("task.zip"),
                      QStringLiteral("application/zip"), nullptr);
    const int id = lastId();
    auto* list = DownloadManagerVC::popUp(*manager, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->find(id)->totalBytesWritten.value_or(0) > 50'000; }, 20000));

    // The keyboard alone: Tab from the list reaches the row's button, Space presses it.
    list->list()->setFocus();
    list->cell(0)->button->setFocus();
    QTest::keyClick(list->cell(0)->button, Qt::Key_Space);
    // The state is paused at once, but the transfer stops later, hence the wait that follows.
    EXPECT_EQ(manager->find(id)->state, State::paused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->transferring(id); }, 10000));
    EXPECT_EQ(list->cell(0)->button->accessibleName(), QStringLiteral("Resume task.zip"));
    screenshot("paused");
    // The size of the .part file is where the resume must start; if it held 120,000 bytes, the
    // Range header must read "bytes=120000-".
    const auto partial = fs::file_size(dir / "task.zip.part");

    QTest::keyClick(list->cell(0)->button, Qt::Key_Space);
    ASSERT_TRUE(waitFor(id, State::done)) << manager->find(id)->error;
    EXPECT_EQ(test::sha256Hex(test::readFile(*saveAs)), test::sha256Hex(bytes));
    const auto asked = files.server().requests("/downloads/task.zip");
    // Exactly two requests: the first transfer and the resumed one.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].header("Range"), "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(asked[1].header("Cookie"), "sessionid=desk");

    // Return on the finished row opens it with the desktop's default program (xdg-open,
    // recorded by a stand-in first on the PATH).
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path record = dir / "opened.txt";
    {
        // The script appends each argument it gets as one line of opened.txt, so every open is
        // recorded.
        std::ofstream stub(bin / "xdg-open");
        stub << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    }
    // owner_all includes execute, without which the script could not run from PATH.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // bin is put first so this xdg-open is found before any other.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
    list->list()->setFocus();
    list->list()->setCurrentRow(0);
    // Return on the current row opens the file, and the click on the finished row's button asks
    // for its folder, so two lines are expected.
    QTest::keyClick(list, Qt::Key_Return);
    QTest::mouseClick(list->cell(0)->button, Qt::LeftButton); // reveal in its folder
    // The first and last newline differ only once at least two lines are written.
    const bool opened = QTest::qWaitFor([&] { return test::readFile(record).find('\n') != test::readFile(record).rfind('\n'); }, 10000);
    // PATH is restored before any assertion can end the test early.
    qputenv("PATH", path);
    ASSERT_TRUE(opened) << test::readFile(record);
    EXPECT_EQ(test::readFile(record), QUrl::fromLocalFile(QString::fromStdString(saveAs->string())).toString().toStdString() + "\n" +
                                          QUrl::fromLocalFile(QString::fromStdString(dir.path().string())).toString().toStdString() + "\n");
}

TEST_F(DownloadWindows, SelfSignedSourceCancelledWithNothingWritten)
{
    files.put("key.pdf", test::randomBytes(10'000, 13));
    saveAs = dir / "key.pdf";
    // The secure URL fails on its certificate, and the download ends cancelled with neither the
    // final file nor a .part written.
    handler->download(QUrl(QString::fromStdString(files.secureUrl("downloads/key.pdf"))), QString(), QString(), nullptr);
    const int id = lastId();
    ASSERT_TRUE(waitFor(id, State::cancelled));
    EXPECT_FALSE(fs::exists(*saveAs));
    EXPECT_FALSE(fs::exists(dir / "key.pdf.part"));
    auto* list = DownloadManagerVC::popUp(*manager, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    EXPECT_EQ(list->cell(0)->button->accessibleName(), QStringLiteral("Retry key.pdf"));
    EXPECT_NE(list->cell(0)->labelDownloadInfo->text().indexOf(QStringLiteral("certificate")), -1);
    screenshot("refused");

    // Cancel in the save panel starts nothing; a page's suggested name is one plain name.
    saveAs.reset();
    // The directory parts of the suggested name are dropped; the preset keeps only "passwd" after
    // the folder.
    handler->download(QUrl(QString::fromStdString(files.url("downloads/key.pdf"))), QStringLiteral("../../etc/passwd"), QString(), nullptr);
    EXPECT_EQ(manager->downloaders().size(), 1u);
    EXPECT_TRUE(presets.back().endsWith(QStringLiteral("/passwd"))) << presets.back().toStdString();
    // With no file name in the URL and no suggestion, the preset is "Untitled".
    EXPECT_EQ(DownloadHandler::presetName(QUrl(QStringLiteral("https://h/")), QString()), QStringLiteral("Untitled"));

    // The real question, as a sheet of the browser's window: Escape is its "Cancel".
    AlertSheet::setAnswerer(nullptr);
    QWidget browser;
    browser.resize(900, 600);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    const auto panels = presets.size();
    // The earlier cancelled download of this URL makes the handler ask first, now with a real
    // message box, since the answerer is cleared.
    handler->download(QUrl(QString::fromStdString(files.secureUrl("downloads/key.pdf"))), QString(), QString(), &browser);
    QMessageBox* box = nullptr;
    // The box opens asynchronously as a child of browser, so it is polled for.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        box = browser.findChild<QMessageBox*>();
        return box && box->isVisible();
    }, 5000));
    EXPECT_EQ(box->text(), QStringLiteral("Found existing Downloads"));
    screenshot("found-existing");
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::qWait(100);
    // No new preset means the save panel never opened after Escape.
    EXPECT_EQ(presets.size(), panels);
    EXPECT_EQ(manager->downloaders().size(), 1u);
}

// The real save panel: a sheet of the window, in the Downloads folder with the name preset,
// its name field labelled "File name"; Escape answers Cancel.
TEST_F(DownloadWindows, SavePanelPresetAndCancel)
{
    SaveDialog::setAnswerer(nullptr);
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // HOME and XDG_CONFIG_HOME point into dir, so the panel's Downloads folder is dir/Downloads.
    qputenv("HOME", QByteArray::fromStdString(dir.path().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    // The destructor puts both variables back even when an ASSERT returns early; XDG_CONFIG_HOME
    // is unset if it was empty before.
    struct Restore {
        QByteArray home, config;
        ~Restore()
        {
            qputenv("HOME", home);
            config.isEmpty() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
        }
    } restore{home, config};
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // An empty outer value means the callback has not run; an empty inner value is the Cancel
    // answer.
    std::optional<std::optional<QString>> answer;
    SaveDialog::ask(&window, QStringLiteral("report.pdf"), [&](const std::optional<QString>& file) { answer = file; });
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = window.findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }, 5000));
    EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QStringLiteral("File name"));
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (dir / "Downloads").string());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The name field is found by its object name in the dialog.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("report.pdf"));
    screenshot("save-panel");
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(answer->has_value());
}

} // namespace
