// A stand-in for a second client start: hands its one argument to the running client over
// the single-instance socket, as the client does, and exits 0 when it was handed over.
#include "platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    veyla::desktop::SingleInstance instance;
    const QString link = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (instance.claimOrHandOver(link)) {
        std::fputs("no running client\n", stderr);
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(instance.runningProcessId()));
    return 0;
}
