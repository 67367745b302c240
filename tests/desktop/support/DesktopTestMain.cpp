// main() of every desktop test program: a virtual display of its own, then the Qt application.
#include "DesktopTest.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace veyla::test {

VirtualDisplay* DesktopTest::display_ = nullptr;

} // namespace veyla::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Qt and PulseAudio want a private runtime folder.
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("veyla-desktop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // A home of its own: the client keeps its settings, evidence journal and spool there, and
    // neither the user's nor a parallel test program's may leak into this one.
    for (const auto& [variable, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "home/.config"},
                                           {"XDG_STATE_HOME", "home/.local/state"}, {"XDG_DATA_HOME", "home/.local/share"},
                                           {"XDG_CACHE_HOME", "home/.cache"}}) {
        std::filesystem::create_directories(runtime / folder);
        ::setenv(variable, (runtime / folder).c_str(), 1);
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 1;
    {
        veyla::test::VirtualDisplay display;
        veyla::test::DesktopTest::display_ = &display;
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Veyla"));
        QApplication::setQuitOnLastWindowClosed(false); // tests close windows and go on
        result = RUN_ALL_TESTS();
        veyla::test::DesktopTest::display_ = nullptr;
    }
    std::filesystem::remove_all(runtime);
    return result;
}
