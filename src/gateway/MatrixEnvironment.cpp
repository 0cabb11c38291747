/*
 * Derives service addresses and store paths from the bundle information, read on each call. The
 * staging check steers the rest: it picks the registrar address and decides how strictly an
 * override or a gateway address is judged. A homeserver address is derived only from a gateway
 * address that passes that judgement.
 */
#include "gateway/MatrixEnvironment.h"

#include "core/AppLog.h"
#include "core/EndpointPolicy.h"
#include "gateway/EnvironmentValues.h"
#include "core/AppPaths.h"
#include "core/BundleInfo.h"
#include "core/WireConstants.h"
#include "platform/AppConfiguration.h"

namespace {


QString directoryName(MatrixEnvironment::SearchPathDirectory directory)
{
    switch (directory) {
    case MatrixEnvironment::SearchPathDirectory::ApplicationSupport:
        return QStringLiteral("applicationSupportDirectory");
    }
    return QString::number(static_cast<int>(directory));
}

// The switch has no default; a value outside the enum falls through to no folder, which
// storeDirectory treats as fatal.
std::optional<QString> userFolder(MatrixEnvironment::SearchPathDirectory directory)
{
    switch (directory) {
    case MatrixEnvironment::SearchPathDirectory::ApplicationSupport:
        return AppPaths::dataDirectory();
    }
    return std::nullopt;
}

// The override is for pointing a development build at a local registrar; in production it must not
// open a way to send pairing codes and the tokens they return in the clear.
std::optional<QString> registrarOverride()
{
    const QString value = qEnvironmentVariable(MatrixEnvironment::registrarOverrideVariable);
    if (value.isEmpty())
        return std::nullopt;
    // Strict parsing rejects malformed input instead of repairing it, so what is checked here
    // matches the raw value returned below.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        AppLog::info(QStringLiteral("🌐 KESTREL9_REGISTRAR_URL ignored: not an http(s) address"));
        return std::nullopt;
    }
    // With plain http, a staging build passes at the first test; a production build gets through
    // only when the host is loopback.
    if (!MatrixEnvironment::isStaging() && scheme != QLatin1String("https") && !EndpointPolicy::isLoopbackHost(url.host())) {
        AppLog::info(QStringLiteral("🌐 KESTREL9_REGISTRAR_URL ignored: production builds need https or a loopback host"));
        return std::nullopt;
    }
    return value;
}

} // namespace

bool MatrixEnvironment::isStaging()
{
    // A missing value also compares unequal to "prod", so a bundle without the key counts as
    // staging.
    return BundleInfo::string(BundleInfo::appEnvKey) != QStringLiteral("prod");
}

QString MatrixEnvironment::registrarBaseURL()
{
    if (auto overridden = registrarOverride())
        return *overridden;
    return AppConfiguration::value(isStaging() ? AppConfiguration::Key::RegistrarStagingURL
                                               : AppConfiguration::Key::RegistrarProductionURL);
}

QString MatrixEnvironment::pushGatewayURL()
{
    return QString::fromUtf8(EnvironmentValues::pushGatewayURL);
}

QString MatrixEnvironment::storeDirectory(SearchPathDirectory directory, const QString &name)
{
    const auto base = userFolder(directory);
    // qFatal ends the process, so the base is dereferenced below only when it is set.
    if (!base)
        qFatal("search-path directory %s is unavailable on this platform", qPrintable(directoryName(directory)));
    QString bundleIdentifier = BundleInfo::string(BundleInfo::identifierKey).value_or(QString());
    if (bundleIdentifier.isEmpty())
        bundleIdentifier = fallbackBundleIdentifier;
    // An empty name leaves a trailing slash and yields the application's own folder.
    const QString path = *base + QLatin1Char('/') + bundleIdentifier + QLatin1Char('/') + name;
    AppPaths::ensurePrivateDirectory(path);
    return path;
}

std::optional<QString> MatrixEnvironment::homeserverURL(const QString &gatewayAddress)
{
    QUrl url(gatewayAddress, QUrl::StrictMode);
    if (!url.isValid() || !acceptsGatewayURL(url))
        return std::nullopt;
    // QUrl lowers the scheme's case; the rule compares the scheme as written.
    const QString writtenScheme = gatewayAddress.trimmed().left(url.scheme().size());
    url.setScheme(writtenScheme == QLatin1String("ws") ? QStringLiteral("http") : QStringLiteral("https"));
    url.setPath(QString());
    url.setQuery(QString());
    if (!url.isValid())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

bool MatrixEnvironment::acceptsGatewayURL(const QUrl &gatewayURL)
{
    // QUrl has already lowered the scheme here, so "WSS" passes in production too, unlike the
    // case-sensitive comparison in homeserverURL.
    return isStaging() || gatewayURL.scheme() == QLatin1String("wss") || EndpointPolicy::isLoopbackHost(gatewayURL.host());
}
