#pragma once

// The updater's work on files and processes. This build neither unpacks update artefacts nor swaps
// application folders yet, so the clean-ups an update check starts with have nothing to do.
class MacUpdateInstaller
{
public:
    // Releases update artefacts that an earlier run left unpacked or attached.
    static void sweepStaleMounts();
    // Deletes the copies a swap leaves beside the running application.
    static void removeSwapLeftovers();

    MacUpdateInstaller() = delete;
};
