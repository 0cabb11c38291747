#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What an update must prove before it is installed: a manifest signed by the holder of this
// Ed25519 key that names this team, for this build's platform; and where an installed build lives.
struct UpdateTrust {
    // The raw 32-byte public key; empty when the build was configured without one.
    QByteArray publicKey;
    QString teamId;
    // The folder a swappable kestrel9.app sits directly in.
    QString applicationsFolder;

    // The values the build was configured with, unless a test replaced them.
    static UpdateTrust configured();
    static void overrideForTesting(std::optional<UpdateTrust> trust);

    // What a manifest's "platform" must say for this build, e.g. "linux-x86_64".
    static QString platform();
};
