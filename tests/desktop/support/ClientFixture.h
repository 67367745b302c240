#pragma once

#include "DesktopTest.h"
#include "DevServer.h"
#include "TempDir.h"
#include "kit/AlertSheet.h"
#include "kit/Window.h"
#include "shell/Client.h"

#include <QApplication>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace veyla::test {

// A whole client against a real veyla-devserver, with its folders in a TempDir, the network's
// reachability in the test's hand and a stand-in companion service.
class ClientFixture : public DesktopTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the client (once the server options are known) and starts it with the links.
    void startClient(const std::vector<std::string>& links = {}, DevServerOptions serverOptions = {});
    desktop::Client::Options clientOptions();

    template <typename Screen>
    Screen* waitForScreen(int timeoutMs = 15000)
    {
        Screen* found = nullptr;
        QTest::qWaitFor(
            [&] {
                auto* w = client ? client->mainWindow() : nullptr;
                found = w ? qobject_cast<Screen*>(w->content()) : nullptr;
                return found && found->isVisible();
            },
            timeoutMs);
        return found;
    }
    // The content of a visible window of that kind, when one is shown (the scan window, say).
    template <typename Content>
    static Content* shownWindowContent()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<desktop::Window*>(w); window && window->isVisible())
                if (auto* content = qobject_cast<Content*>(window->content()))
                    return content;
        return nullptr;
    }
    QWidget* currentScreen() const
    {
        auto* w = client ? client->mainWindow() : nullptr;
        return w ? w->content() : nullptr;
    }

    TempDir dir;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<desktop::Client> client;
    std::shared_ptr<std::atomic<bool>> reachable = std::make_shared<std::atomic<bool>>(true);
    std::optional<std::filesystem::path> serviceProgram;
    // Sheets answered at once: what they said, and the button pressed.
    std::vector<desktop::AlertSheet::Request> alerts;
    std::optional<QString> alertAnswer = QStringLiteral("Ok");
    // Runs on the client before it starts (screens and seams of a test).
    std::function<void(desktop::Client&)> beforeStart;
};

} // namespace veyla::test
