// GoogleTest inside a QApplication, with a private runtime folder so that sockets and
// Qt's own files of one test run never meet another's.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    char runtime[] = "/tmp/veyla-desktop-test-XXXXXX";
    if (::mkdtemp(runtime))
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // Test listing at build time runs without the test environment and without a display.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return status;
}
