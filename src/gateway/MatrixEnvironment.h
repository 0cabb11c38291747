#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where this build runs: production or staging services, their addresses, the per-application
// store folders, and the homeserver that belongs to a gateway address. Stateless; the environment
// is fixed by the bundle information, read afresh at every call.
class MatrixEnvironment
{
public:
    // The user folders a store can live under. Only the application-support folder is used.
    enum class SearchPathDirectory { ApplicationSupport };

    // Lets local development and tests point the registrar at another base address.
    static inline const char *registrarOverrideVariable = "KESTREL9_REGISTRAR_URL";

    // True unless the bundle's "APP_ENV" is exactly the text "prod".
    static bool isStaging();

    // The registrar of the current environment, scheme and host only; `KESTREL9_REGISTRAR_URL` wins when set
    // (in production only with https or a loopback host).
    static QString registrarBaseURL();

    // Handed to the Matrix pusher; the same in both environments.
    static QString pushGatewayURL();

    // "<directory>/<bundle id>/<name>", created (owner-only) with its parents; creation failures are left to
    // whoever opens the store. With the application-support folder that is $XDG_DATA_HOME/kestrel9/<bundle id>/<name>.
    static QString storeDirectory(SearchPathDirectory directory, const QString &name);

    // The homeserver base of a gateway address: "ws" becomes "http", every other scheme "https", and the
    // path and query go. None when the address does not parse, or when this build may not use it.
    static std::optional<QString> homeserverURL(const QString &gatewayAddress);

    // Production builds speak to a gateway only over "wss", except on a loopback host: the access token
    // travels on that socket. Staging builds accept any address.
    static bool acceptsGatewayURL(const QUrl &gatewayURL);

    MatrixEnvironment() = delete;
};
