#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The one definition of a pairing link (also what the add-device QR code carries). Letter case
// never matters. Either "kestrel9" with the host "pair" or, with any other host or none, the path
// "/pair"; or http/https on one of the two pairing hosts of the build (the dedicated pairing host
// and the product's web domain) with the path "", "/" or "/pair". In both, the first query item
// named "code" must hold six decimal digits (of any script; spaces and dashes may separate them)
// and nothing else: the code is those digits in ASCII.
class PairingLink
{
public:
    // The six ASCII digits of a pairing link on `pairingHosts`, or none for any other link. Pure.
    static std::optional<QString> pairingCode(const QUrl &url, const QStringList &pairingHosts);
    // The same on the build's two pairing hosts.
    static std::optional<QString> pairingCode(const QUrl &url);
    static QStringList configuredHosts();

    // The link another device opens to pair with `code`, as the add-device QR code carries it:
    // "https://" + the build's pairing host + "/?code=" + the code, percent-encoded so that no
    // character of it can end the value or add to the link.
    static QString addDeviceLink(const QString &code);

    // How the link reached the application, for analytics: "url_scheme" for the "kestrel9" scheme,
    // "universal_link" for anything else (a web link, or no scheme at all).
    static QString linkSource(const QUrl &url);
    static bool isAppScheme(const QUrl &url);

    PairingLink() = delete;
};
