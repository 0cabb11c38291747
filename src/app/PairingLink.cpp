#include "app/PairingLink.h"

#include "platform/AppConfiguration.h"

#include <QUrlQuery>

#include <algorithm>

namespace {

constexpr int codeLength = 6;

bool sameWord(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isPairingAddress(const QUrl &url, const QStringList &pairingHosts)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const QString scheme = url.scheme();
    if (sameWord(scheme, QStringLiteral("https")) || sameWord(scheme, QStringLiteral("http"))) {
        const QString host = url.host(QUrl::FullyDecoded);
        const bool known = !host.isEmpty() && std::any_of(pairingHosts.begin(), pairingHosts.end(), [&](const QString &pairingHost) {
            return !pairingHost.isEmpty() && sameWord(host, pairingHost);
        });
        return known && (path.isEmpty() || path == QLatin1String("/") || sameWord(path, QStringLiteral("/pair")));
    }
    if (PairingLink::isAppScheme(url))
        return sameWord(url.host(QUrl::FullyDecoded), QStringLiteral("pair")) || sameWord(path, QStringLiteral("/pair"));
    return false;
}

} // namespace

std::optional<QString> PairingLink::pairingCode(const QUrl &url, const QStringList &pairingHosts)
{
    if (!url.isValid() || !isPairingAddress(url, pairingHosts) || !url.hasQuery())
        return std::nullopt;
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const auto code = std::find_if(items.begin(), items.end(),
                                   [](const auto &item) { return sameWord(item.first, QStringLiteral("code")); });
    if (code == items.end())
        return std::nullopt;
    // Any numeric character counts here, as a person may have typed the code in another script;
    // the submission turns it into the registrar's digits.
    QString numbers;
    int count = 0;
    for (const char32_t character : code->second.toUcs4()) {
        if (QChar::isNumber(character)) {
            numbers.append(QString::fromUcs4(&character, 1));
            ++count;
        }
    }
    if (count != codeLength)
        return std::nullopt;
    return numbers;
}

std::optional<QString> PairingLink::pairingCode(const QUrl &url)
{
    return pairingCode(url, configuredHosts());
}

QStringList PairingLink::configuredHosts()
{
    return {AppConfiguration::value(AppConfiguration::Key::PairingHost),
            AppConfiguration::value(AppConfiguration::Key::PairingWebDomain)};
}

QString PairingLink::addDeviceLink(const QString &code)
{
    return QStringLiteral("https://") + AppConfiguration::value(AppConfiguration::Key::PairingHost)
        + QStringLiteral("/?code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

QString PairingLink::linkSource(const QUrl &url)
{
    return isAppScheme(url) ? QStringLiteral("url_scheme") : QStringLiteral("universal_link");
}

bool PairingLink::isAppScheme(const QUrl &url)
{
    return sameWord(url.scheme(), QStringLiteral("kestrel9"));
}
