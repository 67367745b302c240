#include "ClientFixture.h"

#include "screens/ChecksPlaceholderVC.h"

#include <sys/stat.h>

namespace veyla::test {

void ClientFixture::SetUp()
{
    // The client's automation check needs the window manager that this display is meant to have.
    if (display().hasWindowManager())
        display().startWindowManager();
    // A companion service that runs until it is ended.
    serviceProgram = dir / "veyla-service";
    writeFile(*serviceProgram, "#!/bin/sh\nexec sleep 600\n");
    ::chmod(serviceProgram->c_str(), 0755);
    desktop::AlertSheet::setAnswerer([this](const desktop::AlertSheet::Request& request) -> std::optional<QString> {
        alerts.push_back(request);
        return alertAnswer;
    });
}

void ClientFixture::TearDown()
{
    desktop::AlertSheet::setAnswerer(nullptr);
    client.reset();
    server.reset();
    DesktopTest::TearDown();
}

desktop::Client::Options ClientFixture::clientOptions()
{
    desktop::Client::Options options;
    options.serverAddress = server ? server->baseUrl() : "http://127.0.0.1:9/";
    auto flag = reachable;
    options.reachable = [flag] { return flag->load(); };
    options.serviceProgram = serviceProgram;
    options.roots = GlobalConstants::Roots{dir / "tmp-exam", dir / "home", dir / "home" / "Documents"};
    options.storeRoot = dir / "config";
    options.evidenceRoot = dir / "evidence";
    options.speech = false;
    options.runningPrograms = [] { return std::vector<RecordingPrograms::Program>{}; };
    return options;
}

void ClientFixture::startClient(const std::vector<std::string>& links, DevServerOptions serverOptions)
{
    if (!server)
        server = std::make_unique<DevServer>(std::move(serverOptions));
    client = std::make_unique<desktop::Client>(clientOptions());
    // The start flow's tests end at the hand-over: a plain screen stands for the checks.
    client->screens.checks = [] { return new desktop::ChecksPlaceholderVC(); };
    if (beforeStart)
        beforeStart(*client);
    client->start(links);
}

} // namespace veyla::test
