// The calculator window on a real display, pressed through its keys and typed at.
#include "DesktopTest.h"

#include "calculator/CalculatorVC.h"
#include "kit/Window.h"

#include <QLabel>
#include <QPushButton>

using namespace veyla;
using namespace veyla::desktop;

namespace {

// Each helper goes through CalculatorVC::window(), so both tests drive one shared instance, and
// the second test sees what the first one left in memory.
class CalculatorWindow : public test::DesktopTest {
protected:
    // The calculator lives for the process: these tests share it and leave it standing.
    void TearDown() override {}

    CalculatorVC* vc() { return static_cast<CalculatorVC*>(CalculatorVC::window()->content()); }
    void click(const QString& key)
    {
        QPushButton* button = vc()->key(key);
        // A fatal assertion in this void helper returns from click only, not from the test; the
        // message names the key that was not found.
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    std::string display() { return vc()->labelText()->text().toStdString(); }
    std::string history() { return vc()->labelHistory()->text().toStdString(); }
};

TEST_F(CalculatorWindow, KeysDivideByZeroAndMemoryKeptAcrossReopening)
{
    Window* window = CalculatorVC::open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(CalculatorVC::open(), window) << "a second press brings the same window forward";

    for (const char* key : {"7", "divide", "2", "equals"})
        click(QString::fromLatin1(key));
    // 7/2 gives 3.5, which the display shows with two decimals; the history pairs the typed
    // expression with that result.
    EXPECT_EQ(display(), "3.50");
    EXPECT_EQ(history(), "7/2 = 3.50");
    click(QStringLiteral("memory store"));
    screenshot("seven-halves");

    click(QStringLiteral("clear"));
    for (const char* key : {"1", "divide", "0", "equals"})
        click(QString::fromLatin1(key));
    // With 1/0 the display keeps the typed expression rather than a result, the history records
    // inf, and lastResult reads 0.
    EXPECT_EQ(display(), "1/0") << "an infinite result leaves the display";
    EXPECT_EQ(history(), "1/0 = inf");
    EXPECT_EQ(vc()->calculator().lastResult(), 0);

    // A root of a signed number is not a number, and the history says so.
    click(QStringLiteral("clear"));
    // Plus or minus negates the entry 2.5 before the root key is pressed, so the root is taken of
    // -2.5.
    for (const char* key : {"2", "decimal point", "5", "plus or minus", "square root", "equals"})
        click(QString::fromLatin1(key));
    EXPECT_EQ(display(), "√-2.5");
    EXPECT_EQ(history(), "√-2.5 = not a number");
    screenshot("not-a-number");

    window->close();
    // The short wait lets the close be processed before visibility is checked.
    QTest::qWait(50);
    EXPECT_FALSE(window->isVisible());
    Window* again = CalculatorVC::open();
    ASSERT_EQ(again, window) << "closing only hid it";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
    EXPECT_EQ(display(), "√-2.5");
    // Clear all empties the display but not memory, so recall brings back the 3.50 stored before
    // the window was closed.
    click(QStringLiteral("clear all"));
    click(QStringLiteral("memory recall"));
    EXPECT_EQ(display(), "3.50") << "memory kept across reopening";
}

TEST_F(CalculatorWindow, WorksWithTheKeyboardAlone)
{
    Window* window = CalculatorVC::open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::keyClick(vc(), Qt::Key_Delete); // clear
    QTest::keyClicks(vc(), QStringLiteral("12+3*2"));
    EXPECT_EQ(display(), "12+3x2");
    // Typed * shows as x; Backspace drops the trailing 2, so Return evaluates 12+3x4 = 24.
    QTest::keyClick(vc(), Qt::Key_Backspace);
    QTest::keyClick(vc(), Qt::Key_4);
    QTest::keyClick(vc(), Qt::Key_Return);
    EXPECT_EQ(display(), "24");
    EXPECT_EQ(history(), "12+3x4 = 24");

    // Tab reaches the keys and Space presses the one with focus.
    vc()->key(QStringLiteral("memory clear"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), vc()->key(QStringLiteral("memory recall")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The 3.50 comes from the memory store in the first test, so this expectation holds only when
    // that test ran earlier in the same process.
    EXPECT_EQ(display(), "243.50") << "memory recall appends like a number key";

    for (auto* button : vc()->findChildren<QPushButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->text().toStdString();
    screenshot("typed");

    QTest::keyClick(window, Qt::Key_Escape);
    QTest::qWait(50);
    EXPECT_FALSE(window->isVisible()) << "Escape closes the window";
}

} // namespace
