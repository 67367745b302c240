// veyla: the desktop client.
#include "platform/BuildConfig.h"
#include "shell/Client.h"
#include "shell/StartupReport.h"

#include <QApplication>
#include <QStringList>

#if __has_include("platform/SingleInstance.h")
#include "platform/SingleInstance.h"
#define VEYLA_SINGLE_INSTANCE 1
#endif

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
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
    client.start(links);
    return app.exec();
}
