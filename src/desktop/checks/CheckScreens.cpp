/*
 * Builds the check screen and wires its hand-overs to the client. The dashboard callback calls the
 * client's dashboard screen only when one is set. A tutorial request swaps the current screen for
 * a SettingsTutorialVC. tutorial uses itself for replaceWith, so each tutorial can hand over to
 * the next settings tutorial the same way.
 */
#include "checks/CheckScreens.h"

#include "checks/CheckServices.h"
#include "checks/FaceIDScaningVC.h"
#include "checks/SettingsTutorialVC.h"
#include "shell/Client.h"

namespace veyla::desktop {

namespace {

SettingsTutorialVC* tutorial(Client& client, CheckServices& services, SettingsTutorial::Settings settings)
{
    SettingsTutorialVC::HandOver handOver;
    // The client and services are captured by reference, so both must outlive every screen made
    // here.
    handOver.showDashboard = [&client](QWidget* from) {
        if (client.screens.dashboard)
            client.screens.dashboard(from);
    };
    handOver.replaceWith = [&client, &services](QWidget* from, SettingsTutorial::Settings next) {
        client.replaceScreen(from, tutorial(client, services, next));
    };
    return new SettingsTutorialVC(services, settings, std::move(handOver));
}

} // namespace

QWidget* CheckScreens::make(Client& client, CheckServices& services)
{
    FaceIDScaningVC::HandOver handOver;
    handOver.showDashboard = [&client](QWidget* from) {
        if (client.screens.dashboard)
            client.screens.dashboard(from);
    };
    handOver.openTutorial = [&client, &services](QWidget* from, ChecksFlow::Tutorial kind) {
        // Any kind other than screenRecord maps to the accessablity tutorial.
        client.replaceScreen(from, tutorial(client, services,
                                             kind == ChecksFlow::Tutorial::screenRecord ? SettingsTutorial::Settings::screenRecord
                                                                                        : SettingsTutorial::Settings::accessablity));
    };
    return new FaceIDScaningVC(client, services, std::move(handOver));
}

} // namespace veyla::desktop
