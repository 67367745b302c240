#pragma once

#include "VirtualDisplay.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace veyla::test {

// Base of the desktop tests: the program's virtual display and a screenshot named after the test.
class DesktopTest : public ::testing::Test {
public:
    static VirtualDisplay& display() { return *display_; }
    static VirtualDisplay* display_;

protected:
    // Lets the windows paint, then keeps the whole screen as <suite>.<test>-<step>.png.
    void screenshot(const std::string& step)
    {
        QTest::qWait(250);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        display().screenshot(std::string(info->test_suite_name()) + "." + info->name() + "-" + step);
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->deleteLater();
        QTest::qWait(50);
    }
};

} // namespace veyla::test
