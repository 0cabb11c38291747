// Plays an application that unpacks an update archive and is killed while it does:
// k9_unpack_probe <archive>. It unpacks the archive into the updates folder (XDG folders as it
// inherits them) and exits 0 once done.
#include "updates/MacUpdateInstaller.h"

#include <QCoreApplication>

#include <variant>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (application.arguments().size() != 2)
        return 2;
    const auto attached = MacUpdateInstaller::attachDMG(application.arguments().at(1));
    return std::holds_alternative<MacUpdateInstaller::MountedDMG>(attached) ? 0 : 1;
}
