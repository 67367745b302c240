// The brand panel's window under a real X server and window manager (Xvfb + openbox): no
// close button, the window manager's close request refused, a video that ends closes it.
#include "DevServer.h"
#include "HelperProcess.h"
#include "TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct Output {
    int exitCode = -1;
    QString text;
};

// Xvfb on a display number of its own, with openbox; both are stopped when it goes.
class XSession {
public:
    XSession()
    {
        if (!display_.ready()) {
            failure_ = "no Xvfb with an answering openbox could be started";
            return;
        }
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_.name()));
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }

    // Empty once Xvfb and openbox answer; else what went wrong.
    const std::string& failure() const { return failure_; }
    const QProcessEnvironment& environment() const { return environment_; }

    Output run(const QStringList& command) const
    {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.first(), command.mid(1));
        if (!process.waitForFinished(10000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAll()).trimmed()};
    }

    // Polls an outside observation until it answers (with `expected` in its output); a
    // loaded machine may take long to start the servers, hence the generous limit.
    bool waitFor(const QStringList& command, const QString& expected = {}, int milliseconds = 30000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds) {
            const Output out = run(command);
            if (out.exitCode == 0 && out.text.contains(expected))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    veyla::test::XDisplay display_{1280, 800, true};
    QProcessEnvironment environment_;
    std::string failure_;
};

fs::path artifacts()
{
    const char* binary = std::getenv("VEYLA_BINARY_DIR");
    const fs::path dir = fs::path(binary ? binary : VEYLA_BINARY_DIR) / "artifacts" / "desktop";
    fs::create_directories(dir);
    return dir;
}

fs::path brandResource(const std::string& name)
{
    return fs::path(VEYLA_SOURCE_DIR) / "resources" / "devserver" / "brand" / name;
}

veyla::test::DevServerOptions brandEvents()
{
    veyla::test::DevServerOptions options;
    options.events = Json{{"events",
                           {{{"code", "PICTURE"}, {"eve_name", "Picture"}, {"brand", true},
                             {"brandFile", brandResource("picture.png").string()}},
                            {{"code", "VIDEO"}, {"eve_name", "Video"}, {"brand", true},
                             {"brandFile", brandResource("intro.mp4").string()}}}}};
    return options;
}

} // namespace

TEST(BrandWindowTest, TheWindowManagerCannotCloseThePanelAndAVideoThatEndsClosesIt)
{
    XSession x;
    ASSERT_EQ(x.failure(), "");
    veyla::test::DevServer server(brandEvents());
    veyla::test::TempDir temp;

    QProcess picture;
    picture.setProcessEnvironment(x.environment());
    picture.start(QStringLiteral(VEYLA_BRAND_WINDOW_PROGRAM),
                  {QString::fromStdString(server.baseUrl()), "PICTURE", QString::fromStdString((temp / "p").string())});
    ASSERT_TRUE(x.waitFor({"xdotool", "search", "--name", "^Veyla$"}));
    const QString window = x.run({"xdotool", "search", "--name", "^Veyla$"}).text.split('\n').first();
    // Title bar and moving only; openbox keeps its close and minimise buttons whatever the
    // hints say, so those must do nothing.
    ASSERT_TRUE(x.waitFor({"xprop", "-id", window, "_MOTIF_WM_HINTS"}, QStringLiteral("0x3, 0x4, 0xa, 0x0, 0x0")));
    const QString actions = x.run({"xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS"}).text;
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_RESIZE"))) << actions.toStdString();
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE"))) << actions.toStdString();
    const QString geometry = x.run({"xwininfo", "-id", window}).text;
    EXPECT_TRUE(geometry.contains(QStringLiteral("Width: 1028"))) << geometry.toStdString();
    EXPECT_TRUE(geometry.contains(QStringLiteral("Height: 720"))) << geometry.toStdString();

    // The window manager's close request (what its close button or Alt+F4 sends) is refused.
    EXPECT_EQ(x.run({"wmctrl", "-i", "-c", window}).exitCode, 0);
    EXPECT_FALSE(picture.waitForFinished(1500));
    EXPECT_EQ(x.run({"xdotool", "search", "--name", "^Veyla$"}).exitCode, 0);
    EXPECT_EQ(x.run({"xdotool", "windowminimize", window}).exitCode, 0);
    // WM_STATE may still read Normal from before the minimise arrived: wait for both to settle.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return x.run({"xprop", "-id", window, "WM_STATE"}).text.contains(QStringLiteral("Normal")) &&
                   !x.run({"xprop", "-id", window, "_NET_WM_STATE"}).text.contains(QStringLiteral("HIDDEN"));
        },
        10000))
        << x.run({"xprop", "-id", window, "_NET_WM_STATE"}).text.toStdString();
    QTest::qWait(500); // the picture arrives and is drawn
    x.run({"import", "-window", "root", QString::fromStdString((artifacts() / "brand-window-openbox.png").string())});
    picture.kill();
    picture.waitForFinished(5000);

    QProcess video;
    video.setProcessEnvironment(x.environment());
    video.start(QStringLiteral(VEYLA_BRAND_WINDOW_PROGRAM),
                {QString::fromStdString(server.baseUrl()), "VIDEO", QString::fromStdString((temp / "v").string())});
    ASSERT_TRUE(video.waitForFinished(30000)) << video.readAllStandardError().toStdString();
    EXPECT_EQ(video.exitCode(), 0) << video.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(video.readAllStandardOutput()).trimmed(), QStringLiteral("finished"));
    EXPECT_FALSE(fs::exists(temp / "v"));
}
