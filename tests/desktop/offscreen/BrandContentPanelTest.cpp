// The brand panel's window with content served by veyla-devserver: the picture in virtual
// time, a real video played by Qt Multimedia, a hostile archive and a broken video.
#include "screens/BrandContentPanel.h"
#include "screens/BrandLinkStrip.h"

#include "../integration/network/NetworkFixture.h"
#include "storage/ChildProcess.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace veyla;
using veyla::desktop::BrandContentPanel;
using veyla::desktop::BrandLinkStrip;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

fs::path brandResource(const std::string& name)
{
    return fs::path(VEYLA_SOURCE_DIR) / "resources" / "devserver" / "brand" / name;
}

// A single temporary directory for the whole run, made on first use. brandEvents writes into it
// before any fixture exists, and the file must stay until the server has served it.
test::TempDir& scratch()
{
    static test::TempDir dir;
    return dir;
}

// Four brand events, each with its code as its name. PICTURE's file is served under a disposition
// that names a .zip file.
test::DevServerOptions brandEvents()
{
    // 4096 bytes of 'x' under an .mp4 name, served as BADVIDEO so that playback fails.
    test::writeFile(scratch() / "broken.mp4", std::string(4096, 'x'));
    auto event = [](const std::string& code, Json extra) {
        Json e = {{"code", code}, {"eve_name", code}, {"brand", true}};
        e.update(extra);
        return e;
    };
    test::DevServerOptions options;
    options.events = Json{{"events",
                           {event("PICTURE", {{"brandFile", brandResource("picture.png").string()},
                                              {"brandDisposition", "attachment; filename=\"picture.png.zip\""}}),
                            event("VIDEO", {{"brandFile", brandResource("intro.mp4").string()}}),
                            event("HOSTILE", {{"brandFile", brandResource("hostile.png.zip").string()}}),
                            event("BADVIDEO", {{"brandFile", (scratch() / "broken.mp4").string()}})}}};
    return options;
}

// Makes <build>/artifacts/desktop if needed and returns it; VEYLA_BINARY_DIR from the environment
// takes precedence over the built-in path.
fs::path artifacts()
{
    const char* binary = std::getenv("VEYLA_BINARY_DIR");
    const fs::path dir = fs::path(binary ? binary : VEYLA_BINARY_DIR) / "artifacts" / "desktop";
    fs::create_directories(dir);
    return dir;
}

// The window as a person sees it, with an open alert drawn over it.
void screenshot(QWidget* window, const std::string& name)
{
    // Any visible alert is painted onto the window's image, centred horizontally and 40 px from
    // the top. For a 1028-px window and a 400-px alert, x = (1028 − 400) / 2 = 314.
    QPixmap shot = window->grab();
    if (auto* box = window->findChild<QMessageBox*>(); box && box->isVisible()) {
        QPainter painter(&shot);
        const QPixmap sheet = box->grab();
        painter.drawPixmap((shot.width() - sheet.width()) / 2, 40, sheet);
    }
    ASSERT_TRUE(shot.save(QString::fromStdString((artifacts() / name).string())));
}

// Records the links that would open in the browser.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class BrandContentPanelTest : public test::NetworkFixture {
protected:
    BrandContentPanelTest() : NetworkFixture(brandEvents()) {}

    // Deletes the panel if it still exists (the QPointer is null otherwise, so the delete does
    // nothing) and then flushes deferred deletions, so no panel outlives its test.
    void TearDown() override
    {
        delete panel.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void open(const std::string& code)
    {
        join("Ann Lee", code);
        // The panel fetches through this test's network into the brand folder; finished counts
        // completion callbacks, so it is 1 after exactly one completion.
        panel = BrandContentPanel::show({loop, BrandContent::fetchWith(*network), brand}, [this] { ++finished; });
    }

    // Runs the window's events and the client's loop until `done` holds (real time: the
    // server, unzip and the media player work on their own).
    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000)
    {
        // Uses real time: before each round it checks done and gives up after the limit; each
        // round runs the loop's pending work and then 10 ms of Qt events.
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > milliseconds)
                return false;
            loop.runPending();
            QTest::qWait(10);
        }
        return true;
    }

    bool closed()
    {
        // Flushes deferred deletions first, so a panel that has scheduled its own deletion counts
        // as closed once the QPointer becomes null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel.isNull();
    }

    test::TempDir temp;
    // The brand folder inside this test's temporary directory; the test checks what is left in and
    // around it.
    fs::path brand = temp / "Veyla Exam" / "Brand" / "brand";
    QPointer<BrandContentPanel> panel;
    int finished = 0;
};

} // namespace

TEST_F(BrandContentPanelTest, PictureShowsTwentySecondsWithItsBarAndTheWindowCannotBeClosed)
{
    open("PICTURE");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->size(), QSize(1028, 720));
    EXPECT_EQ(panel->infoLabel()->text(), QStringLiteral("Loading content..."));
    screenshot(panel, "brand-loading.png");

    ASSERT_TRUE(pumpUntil([&] { return panel->content().mediaOption() == BrandContent::MediaOption::image; }));
    EXPECT_FALSE(panel->infoLabel()->isVisible());
    EXPECT_FALSE(panel->spinner()->isVisible());
    EXPECT_EQ(panel->alert(), nullptr);
    // Time is virtual here: 10 of the picture's 20 seconds puts the bar at 50.
    loop.advanceSeconds(10);
    EXPECT_EQ(panel->progressBar()->value(), 50);
    screenshot(panel, "brand-picture.png");

    // No window button, no close request, no Escape ends it.
    const Qt::WindowFlags buttons = Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    EXPECT_FALSE(panel->windowFlags() & buttons);
    EXPECT_FALSE(panel->close());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(closed());
    EXPECT_TRUE(panel->isVisible());

    // 9.9 more seconds, 19.9 in all, must not finish; the last 0.1 s reaches 20 and finishes
    // exactly once.
    loop.advanceSeconds(9.9);
    loop.runPending();
    EXPECT_EQ(finished, 0);
    loop.advanceSeconds(0.1);
    loop.runPending();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(closed());
}

TEST_F(BrandContentPanelTest, VideoPlaysToItsEndWithTheBufferingTextWhileItCannotKeepUp)
{
    open("VIDEO");
    ASSERT_TRUE(pumpUntil([&] { return panel->showsFrames(); })) << (panel->alert() ? panel->alert()->text().toStdString() : "");
    EXPECT_FALSE(panel->progressBar()->isVisible());
    screenshot(panel, "brand-video.png");

    // Simulates playback falling behind, then catching up, to check the buffering text and spinner
    // come and go.
    panel->content().playbackLikelyToKeepUp(false);
    EXPECT_TRUE(panel->infoLabel()->isVisible());
    EXPECT_EQ(panel->infoLabel()->text(), QStringLiteral("Buffering, please wait..."));
    EXPECT_TRUE(panel->spinner()->isVisible());
    screenshot(panel, "brand-buffering.png");
    panel->content().playbackLikelyToKeepUp(true);
    EXPECT_FALSE(panel->infoLabel()->isVisible());
    EXPECT_FALSE(panel->spinner()->isVisible());

    ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
    EXPECT_TRUE(closed());
    // The downloaded brand content is removed once the video has ended.
    EXPECT_FALSE(fs::exists(brand));
}

TEST_F(BrandContentPanelTest, HostileArchiveAndBrokenVideoEndWithAnAlertAndTouchNothingOutside)
{
    // Each case expects an alert whose text starts with the given prefix; BADVIDEO's text
    // continues with the player's error.
    const std::pair<const char*, QString> cases[] = {
        {"HOSTILE", QStringLiteral("Unable to find uncompressed file!")},
        {"BADVIDEO", QStringLiteral("Error: ")},
    };
    for (const auto& [code, message] : cases) {
        SCOPED_TRACE(code);
        // Reset for each case, since both cases share the fixture.
        finished = 0;
        open(code);
        ASSERT_TRUE(pumpUntil([&] { return panel->alert() != nullptr; }));
        QMessageBox* box = panel->alert();
        EXPECT_TRUE(box->text().startsWith(message)) << box->text().toStdString();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Veyla"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        screenshot(panel, std::string("brand-alert-") + code + ".png");
        EXPECT_EQ(finished, 0);
        // Finishing comes only from dismissing the alert with Return, not from the failure itself.
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
        EXPECT_TRUE(closed());
    }
    // Nothing was written beside the brand folder or at an absolute path, and no symlink is left
    // anywhere under the temporary directory.
    EXPECT_FALSE(fs::exists(brand.parent_path() / "escaped.png"));
    EXPECT_FALSE(fs::exists("/tmp/veyla-brand-absolute.png"));
    for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

TEST_F(BrandContentPanelTest, EveryPictureKindQtCanReadIsShown)
{
    // heif has no reader on Debian's Qt 6.4; the others come with the image format plugins.
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor(0xF2, 0x8C, 0x28));
    const char* svg = "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='40'><rect width='64' height='40' fill='#1E2A44'/></svg>";
    for (const char* ext : {"jpg", "jpeg", "png", "bmp", "webp", "tiff", "svg"}) {
        SCOPED_TRACE(ext);
        const fs::path folder = temp / ext;
        fs::create_directories(folder);
        const std::string name = std::string("logo.") + ext;
        if (std::string(ext) == "svg")
            test::writeFile(folder / name, svg);
        else
            ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string())));
        ProcessOptions inFolder;
        inFolder.workingDirectory = folder;
        // The zip is made inside the folder, so the archive holds only the bare file name.
        ASSERT_TRUE(ChildProcess::run("zip", {"-q", "brand.zip", name}, inFolder).succeeded());
        // A download built by hand with the first field set to true, a disposition naming
        // <name>.zip, and the zip's bytes.
        const BrandContent::Download download{true, "attachment; filename=\"" + name + ".zip\"", test::readFile(folder / "brand.zip")};

        finished = 0;
        // The fetcher answers at once with that download, so no server is involved.
        panel = BrandContentPanel::show({loop, [download](auto answer) { answer(download); }, brand}, [this] { ++finished; });
        // Also stops on an alert, so a format that cannot be read fails quickly with its alert
        // text.
        ASSERT_TRUE(pumpUntil([&] { return panel->content().mediaOption() == BrandContent::MediaOption::image || panel->alert(); }));
        EXPECT_EQ(panel->alert(), nullptr) << panel->alert()->text().toStdString();
        // 20 virtual seconds ends the picture, finishes once and closes the panel.
        loop.advanceSeconds(20);
        loop.runPending();
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(closed());
    }
}

TEST(BrandLinkStripTest, TheNameBecomesALinkUnderTheMouseAndOpensTheMakersSite)
{
    LinkRecorder recorder;
    // Routes https links to the recorder, so nothing opens in a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    BrandLinkStrip strip;
    strip.resize(703, BrandLinkStrip::stripHeight);
    strip.show();
    auto* label = strip.label();
    EXPECT_EQ(strip.height(), 28);
    EXPECT_EQ(label->text(), QStringLiteral("Veyla"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The label is centred in the strip within 1 px.
    EXPECT_NEAR(label->geometry().center().x(), strip.width() / 2, 1);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(label, &enter);
    EXPECT_TRUE(label->isHovered());
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("underline")));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(label, &leave);
    EXPECT_FALSE(label->isHovered());
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);

    QTest::mouseClick(label, Qt::LeftButton);
    label->setFocus();
    QTest::keyClick(label, Qt::Key_Return);
    // One click and one Return each open the maker's site once.
    EXPECT_EQ(recorder.opened, (QList<QUrl>{BrandLinkStrip::makerSite(), BrandLinkStrip::makerSite()}));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

#include "BrandContentPanelTest.moc"
