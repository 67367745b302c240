#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace veyla::test {

// Where desktop tests keep their screenshots: <build>/artifacts/desktop.
inline std::filesystem::path desktopArtifacts()
{
    const char* binary = std::getenv("VEYLA_BINARY_DIR");
    const std::filesystem::path dir = std::filesystem::path(binary ? binary : VEYLA_BINARY_DIR) / "artifacts" / "desktop";
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs Qt's events until `done` holds, at most `ms` of real time.
inline bool processUntil(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace veyla::test
