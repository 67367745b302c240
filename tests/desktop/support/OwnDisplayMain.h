#pragma once

// main() of a web-engine test program that is not a client test: an X display of its own,
// a private runtime folder, then GoogleTest inside a QApplication.
#include "HelperProcess.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace veyla::test {

inline int runOnOwnDisplay(int argc, char** argv, int width, int height, bool windowManager)
{
    XDisplay display(width, height, windowManager);
    if (!display.ready()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    char runtime[] = "/tmp/veyla-webtest-XXXXXX";
    if (::mkdtemp(runtime))
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    int status = 1;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return status;
}

} // namespace veyla::test
