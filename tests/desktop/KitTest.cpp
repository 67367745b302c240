// The interface kit on a real display: button behaviour, the standard window and its closing.
#include "DesktopTest.h"

#include "kit/AlertSheet.h"
#include "kit/Button.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/StandardWindow.h"
#include "kit/Window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QMessageBox>
#include <QSignalSpy>

using namespace veyla;
using namespace veyla::desktop;

namespace {

// Resetting the answerer keeps a test's lambda, which captures that test's locals by reference,
// from being called after the test has ended.
class Kit : public test::DesktopTest {
protected:
    void TearDown() override
    {
        AlertSheet::setAnswerer(nullptr);
        DesktopTest::TearDown();
    }
};

TEST_F(Kit, PressDraggedOutSendsNothingAndLeavesTheButtonOff)
{
    FlatButton button(QStringLiteral("Go"));
    button.resize(120, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicks(&button, &FlatButton::clicked);
    // A press inside the button turns it on before any release.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_TRUE(button.isOn());
    // The move event is built by hand so that it carries the held left button while the pointer
    // leaves the button.
    QMouseEvent out(QEvent::MouseMove, QPointF(300, 20), button.mapToGlobal(QPointF(300, 20)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &out);
    EXPECT_FALSE(button.isOn());
    // Releasing outside the button sends no click, and the button stays off.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(button.isOn());

    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(clicks.count(), 1) << "a plain click sends";
    EXPECT_FALSE(button.isOn()) << "a momentary button springs back";
    // Once disabled, the button ignores clicks, and the count stays at the earlier 1.
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(clicks.count(), 1) << "a disabled button takes no clicks";
}

TEST_F(Kit, ToggleButtonAndColoursChangedWhileOn)
{
    FlatButton button(QStringLiteral("Mic"));
    // With momentary off, each click flips the button between on and off instead of springing
    // back.
    button.momentary = false;
    // A zero on animation makes the on colour show at once. The off transition still animates,
    // which is why the check waits up to 1 s.
    button.onAnimationDuration = 0;
    button.resize(120, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isOn());
    button.setActiveButtonColor(Qt::red);
    EXPECT_EQ(button.currentButtonColor(), QColor(Qt::red)) << "a new colour of the on state shows at once";
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isOn());
    QTest::qWaitFor([&] { return button.currentButtonColor() == QColor(Qt::white); }, 1000);
    EXPECT_EQ(button.currentButtonColor(), QColor(Qt::white)) << "the off animation ends at the off colour";
}

TEST_F(Kit, ButtonThemeAndCornerRadius)
{
    // Built from a description with 48 the radius is 24; built in code it is 25.
    std::unique_ptr<Button> described(Button::fromDescription(QStringLiteral("Next"), 48));
    EXPECT_EQ(described->cornerRadius(), 24);
    Button fromCode(QStringLiteral("Next"));
    EXPECT_EQ(fromCode.cornerRadius(), 25);
    EXPECT_EQ(fromCode.colors().button, QColor(255, 165, 0));
    EXPECT_EQ(fromCode.colors().activeButton, QColor(232, 149, 0));
    EXPECT_EQ(fromCode.colors().text, QColor(Qt::white));
    EXPECT_EQ(fromCode.font().family(), "Liberation Sans");
    EXPECT_TRUE(fromCode.font().bold());
}

TEST_F(Kit, FontsMapToInstalledFamiliesAndReportMissingOnes)
{
    EXPECT_EQ(Fonts::familyFor("ArialUnicodeMS"), "Liberation Sans");
    EXPECT_EQ(Fonts::familyFor("Arial-BoldMT"), "Liberation Sans");
    EXPECT_EQ(Fonts::familyFor("Helvetica"), "TeX Gyre Heros");
    EXPECT_EQ(Fonts::missingFontMessage("Nope"), "Developer Error: Font `Nope` is not available..");
    // An unknown family maps to an empty string rather than a fallback family.
    EXPECT_TRUE(Fonts::familyFor("Veyla Missing Family").isEmpty());
    // A Label shows server text plain, so the bold markup is not rendered.
    Label label(QStringLiteral("<b>from the server</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

// The content also acts as the window's delegate. allow decides whether the window may close, and
// closings counts closes.
struct Veto : QWidget, WindowDelegate {
    bool allow = false;
    int closings = 0;
    bool windowCanClose(Window*) override { return allow; }
    void closing(Window*) override { ++closings; }
};

TEST_F(Kit, StandardWindowIsInsetCentredFloatingOnAllDesktops)
{
    auto* content = new Veto();
    QPointer<Window> window = StandardWindow::open(content, QSize(960, 560));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The requested 960 × 560 comes out 100 smaller each way: 860 × 460.
    EXPECT_EQ(window->size(), QSize(860, 460));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The pause lets the window manager place the window. Its centre must then be within 2 px of
    // the available area's centre.
    QTest::qWait(400);
    EXPECT_NEAR(window->frameGeometry().center().x(), available.center().x(), 2);
    EXPECT_NEAR(window->frameGeometry().center().y(), available.center().y(), 2);
    EXPECT_FALSE(window->warningAlert);
    QTest::qWait(500);
    const auto state = test::commandOutput("xprop", {"-id", std::to_string(window->winId()), "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    // openbox keeps "all desktops" as the desktop number rather than the sticky state.
    EXPECT_NE(state.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << state;
    screenshot("standard-window");

    // With allow false the delegate refuses, and the window stays visible.
    window->close();
    QTest::qWait(50);
    EXPECT_TRUE(window && window->isVisible()) << "the content vetoed the close";
    content->allow = true;
    window->close();
    // With allow true and warningAlert false, the window closes without a question, and the
    // QPointer turns null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 2000)) << "closes without asking";
}

TEST_F(Kit, WarningQuestionBeforeClosingAndEscape)
{
    std::vector<QString> asked;
    QString answer = QStringLiteral("Cancel");
    // The answerer replaces the real question. It records each message and answers with the
    // current value of answer.
    AlertSheet::setAnswerer([&](const AlertSheet::Request& r) -> std::optional<QString> {
        asked.push_back(r.message);
        return answer;
    });
    auto* window = new Window();
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Window> guarded(window);
    window->warningAlert = true;
    window->resize(300, 200);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Escape asks nothing while canCancelOperation is false.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(asked.empty()) << "Escape does nothing without canCancelOperation";
    window->canCancelOperation = true;
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), "Do you want to quite?");
    EXPECT_TRUE(guarded && guarded->isVisible()) << "Cancel keeps the window";
    answer = QStringLiteral("OK");
    // Once the answer is "OK", closing asks the question and goes ahead. WA_DeleteOnClose then
    // deletes the window and nulls guarded.
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guarded; }, 2000));
}

TEST_F(Kit, AlertSheetIsWindowModalWithTheLogo)
{
    Window window;
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool done = false;
    // The callback runs only after the alert is answered.
    AlertSheet::alert(&window, QStringLiteral("<i>Server text</i> stays plain"), [&] { done = true; });
    QMessageBox* box = nullptr;
    // The box is found among the window's children and must be visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = window.findChild<QMessageBox*>()) && box->isVisible(); }, 2000));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), "Veyla");
    EXPECT_EQ(box->informativeText(), "<i>Server text</i> stays plain");
    EXPECT_FALSE(box->iconPixmap().isNull());
    screenshot("alert");
    // Return presses the default Ok, which runs the action.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 2000)) << "the action runs after Ok";
}

} // namespace
