#pragma once

#include <QString>

// What a diagnostics run needs from the deployment: the passphrase that seals the container and the
// address of the file host that receives it. A release fixes both when its build is configured; the
// repository's own build has neither, and a run then stops before anything leaves the machine.
struct DiagnosticsSettings {
    QString passphrase;
    QString uploadURL;

    // The values this build was configured with (K9_DIAGNOSTICS_PASSPHRASE, K9_DIAGNOSTICS_UPLOAD_URL),
    // or what the configuration override of a test or development build gives instead.
    static DiagnosticsSettings fromBuild();
};
