#include "updates/MacUpdateInstaller.h"

void MacUpdateInstaller::sweepStaleMounts()
{
    // Nothing is ever unpacked or attached yet.
}

void MacUpdateInstaller::removeSwapLeftovers()
{
    // Nothing is ever swapped yet.
}
