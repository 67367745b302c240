// The brand panel as a student meets it: the event code of a branded event opens the panel
// over the main window after the login, and the way goes on to the checks when it ends.
#include "ClientFixture.h"

#include "screens/BrandContentPanel.h"
#include "screens/BrandLinkStrip.h"
#include "screens/ChecksPlaceholderVC.h"
#include "screens/LoginVC.h"
#include "screens/LoginView.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>


using namespace veyla;
using namespace veyla::desktop;

namespace {

class BrandFlow : public test::ClientFixture {
protected:
    void loginWith(const QString& code)
    {
        startClient();
        auto* login = waitForScreen<LoginVC>();
        ASSERT_NE(login, nullptr);
        QTest::keyClicks(login->loginView->textFieldUserName, code);
        QTest::keyClicks(login->loginView->textFieldEventName, "Ann Lee");
        QTest::keyClick(login->loginView->textFieldEventName, Qt::Key_Return);
    }

    BrandContentPanel* waitForPanel()
    {
        BrandContentPanel* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* panel = qobject_cast<BrandContentPanel*>(w); panel && panel->isVisible())
                        found = panel;
                return found != nullptr;
            },
            15000);
        return found;
    }

    // The window at the top of the window manager's stacking order.
    static unsigned long topWindow()
    {
        const auto text = test::commandOutput("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
        const auto at = text.rfind("0x");
        return at == std::string::npos ? 0 : std::stoul(text.substr(at), nullptr, 16);
    }
};

TEST_F(BrandFlow, PictureOverTheMainWindowThenTheChecks)
{
    loginWith("VEYLA-BRAND-PICTURE");
    QPointer<BrandContentPanel> panel = waitForPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->progressBar()->value() > 0; }, 15000)) << "the picture's bar runs";
    EXPECT_FALSE(panel->infoLabel()->isVisible());
    EXPECT_EQ(currentScreen()->metaObject(), &LoginVC::staticMetaObject) << "the checks wait for the panel";
    EXPECT_FALSE(client->serviceRunning());
    QTest::qWait(300); // the window manager has stacked both
    EXPECT_NE(topWindow(), client->mainWindow()->winId()) << "the panel is in front of the main window";
    EXPECT_TRUE(panel->isActiveWindow());
    EXPECT_TRUE(panel->linkStrip()->isVisible());
    screenshot("picture");
    bool unpacked = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(BrandContent::brandFolder(client->constants(), "Demo Class: Brand picture")))
        unpacked = unpacked || entry.path().filename() == "picture.png";
    EXPECT_TRUE(unpacked) << "the picture is unpacked into the event's brand folder";

    // Escape and the window manager's close leave it up; it ends by itself.
    QTest::keyClick(panel, Qt::Key_Escape);
    panel->close();
    QTest::qWait(100);
    ASSERT_TRUE(panel && panel->isVisible());
    const int before = panel->progressBar()->value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->progressBar()->value() > before; }, 3000));
    panel->content().finish();
    auto* checks = waitForScreen<ChecksPlaceholderVC>();
    ASSERT_NE(checks, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel; }, 3000));
    EXPECT_TRUE(client->serviceRunning());
    screenshot("checks");
}

TEST_F(BrandFlow, HostileArchiveShowsTheAlertAndGoesOnWithReturn)
{
    loginWith("VEYLA-BRAND-HOSTILE");
    QPointer<BrandContentPanel> panel = waitForPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->alert() && panel->alert()->isVisible(); }, 15000));
    QMessageBox* box = panel->alert();
    EXPECT_EQ(box->text(), "Unable to find uncompressed file!");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->isActiveWindow(); }, 3000)) << "the alert has the keyboard";
    screenshot("alert");
    EXPECT_FALSE(std::filesystem::exists(BrandContent::brandFolder(client->constants(), "Demo Class: Brand archive that reaches outside its folder").parent_path() / "escaped.png"));

    // Return, sent as the X server's key press to whatever window has the focus.
    test::commandOutput("xdotool", {"key", "Return"});
    auto* checks = waitForScreen<ChecksPlaceholderVC>();
    ASSERT_NE(checks, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel; }, 3000));
    screenshot("checks");
}

} // namespace
