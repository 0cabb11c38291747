#pragma once

#include "updates/MacUpdateResponse.h"

#include <QString>
#include <QUrl>

// An offer the update check has taken, handed to the download pipeline: everything the pipeline
// needs to fetch, check and name the update, and the version it replaces.
struct MacUpdateTarget {
    QString version;
    QUrl dmgURL;
    // The expected digest exactly as the registrar sent it (the pipeline decides how to read it).
    QString sha256;
    // Upgrade or ForceUpgrade.
    MacUpdateResponse::WireAction action = MacUpdateResponse::WireAction::Upgrade;
    QString fromVersion;
};
