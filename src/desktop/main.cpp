// veyla: the desktop client.
#include "browser/BrowserService.h"
#include "platform/BuildConfig.h"
#include "shell/Client.h"
#include "shell/StartupReport.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#if __has_include("platform/SingleInstance.h")
#include "platform/SingleInstance.h"
#define VEYLA_SINGLE_INSTANCE 1
#endif

#include <cstdlib>
#include <iostream>

namespace {

int quitPipe[2] = {-1, -1};

void requestQuit(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the client the way quitting does, so that the companion service it
// started ends with it instead of running on alone.
void quitOnTermination(QApplication& app)
{
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        while (::read(quitPipe[0], &byte, 1) > 0) {
        }
        // Not quit(): that closes the windows first, and the main window refuses with its question.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = requestQuit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Before the application object: the web engine reads its switches when it starts.
    veyla::desktop::BrowserService::prepareProcess(!veyla::platform::BuildConfig::devOverrides());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veyla"));
    QApplication::setDesktopFileName(QStringLiteral("veyla"));
    QApplication::setQuitOnLastWindowClosed(true);

    // Every argument that is not an option is a link handed over by the system (veyla:...).
    std::vector<std::string> links;
    for (const QString& argument : app.arguments().mid(1))
        if (!argument.startsWith(QLatin1Char('-')))
            links.push_back(argument.toStdString());

    using veyla::desktop::Client;
    Client::Options options;
    // Screenshots and the start-up report are tools of development builds only.
    const bool dev = veyla::platform::BuildConfig::devOverrides();
    if (const char* folder = std::getenv("VEYLA_SCREENSHOTS"); dev && folder && *folder)
        options.screenshotFolder = std::filesystem::path(folder);
    if (const char* speech = std::getenv("VEYLA_SPEECH"); speech && std::string(speech) == "0")
        options.speech = false;

#ifdef VEYLA_SINGLE_INSTANCE
    veyla::desktop::SingleInstance single;
    const QString first = links.empty() ? QString() : QString::fromStdString(links.front());
    // A start with a link hands it to the running client and ends; a start without one goes
    // on to the second-instance question.
    if (!single.claimOrHandOver(first) && !first.isEmpty())
        return 0;
#endif

    Client client(std::move(options));
#ifdef VEYLA_SINGLE_INSTANCE
    QObject::connect(&single, &veyla::desktop::SingleInstance::linkReceived, &client,
                     [&client](const QString& link) { client.openLink(link.toStdString()); });
#endif
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &client, [&client] { client.appDelegate().applicationWillTerminate(); });
    if (const char* report = std::getenv("VEYLA_STARTUP_REPORT"); dev && report && *report)
        new veyla::desktop::StartupReport(client, QString::fromLocal8Bit(report));
    quitOnTermination(app);
    client.start(links);
    return app.exec();
}
