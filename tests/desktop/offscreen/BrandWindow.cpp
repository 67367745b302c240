// Shows the brand panel for one event of a server, as the login screen would, and exits 0
// once the panel has finished.
//   veyla-brand-window SERVER EVENT_CODE BRAND_FOLDER
#include "QtTestLoop.h"
#include "screens/BrandContentPanel.h"

#include "model/Response.h"
#include "network/Network.h"

#include <QApplication>

#include <cstdio>
#include <memory>

using namespace veyla;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: veyla-brand-window SERVER EVENT_CODE BRAND_FOLDER\n", stderr);
        return 2;
    }
    const std::string code = argv[2];
    test::QtTestLoop loop;
    Response session;
    Network::Options options;
    options.serverAddress = argv[1];
    options.reachable = [] { return true; };
    Network network(loop, session, options);
    network.send(Router::Login{code, "Ann Lee"}, [&](const Network::Answer& answer) {
        if (!answer.isSuccess()) {
            std::fprintf(stderr, "veyla-brand-window: login failed: %s\n", answer.error.c_str());
            QCoreApplication::exit(1);
            return;
        }
        session._event = std::make_shared<Response::Event>(*answer.value, code, "Ann Lee");
        desktop::BrandContentPanel::show({loop, BrandContent::fetchWith(network), argv[3]}, [] {
            std::puts("finished");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    return app.exec();
}
