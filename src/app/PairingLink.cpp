/*
 * Decides whether a URL is a pairing link and takes the six-digit code out of it. The address is
 * checked first, by scheme, host and path, and then the first "code" item of the query is read and
 * reduced to ASCII digits. The one-argument pairingCode supplies the hosts from the configuration;
 * the other works on the hosts it is given. addDeviceLink goes the other way and builds the web
 * form of the link from a code.
 */
#include "app/PairingLink.h"

#include "gateway/MatrixPairing.h"
#include "platform/AppConfiguration.h"

#include <QUrlQuery>

#include <algorithm>

namespace {

bool sameWord(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isPairingAddress(const QUrl &url, const QStringList &pairingHosts)
{
    // Decoded before comparing, so a percent-encoded spelling such as "/%70air" counts as "/pair".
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

// Six decimal digits of any script, written as ASCII digits, between which spaces and dashes may
// stand. Anything else (other numerals such as "①", "¹", "Ⅰ" or "½", letters, a seventh digit) is
// no code: the link is refused before anything is asked or sent.
std::optional<QString> codeDigits(const QString &value)
{
    QString digits;
    // Walks code points, not UTF-16 units, because some scripts have their digits outside the
    // basic plane, where one digit takes two units.
    for (const char32_t character : value.toUcs4()) {
        if (QChar::category(character) == QChar::Number_DecimalDigit)
            digits.append(QChar(u'0' + QChar::digitValue(character)));
        else if (!QChar::isSpace(character) && QChar::category(character) != QChar::Punctuation_Dash)
            return std::nullopt;
        // Checked after each character, so a long value is refused at its seventh digit. "123-456"
        // gives "123456"; "12345" falls through to the length check below.
        if (digits.size() > MatrixPairing::codeLength)
            return std::nullopt;
    }
    return digits.size() == MatrixPairing::codeLength ? std::optional(digits) : std::nullopt;
}

} // namespace

std::optional<QString> PairingLink::pairingCode(const QUrl &url, const QStringList &pairingHosts)
{
    if (!url.isValid() || !isPairingAddress(url, pairingHosts) || !url.hasQuery())
        return std::nullopt;
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // The first match decides: if its value is no code, a later "code" item is not tried.
    const auto code = std::find_if(items.begin(), items.end(),
                                   [](const auto &item) { return sameWord(item.first, QStringLiteral("code")); });
    if (code == items.end())
        return std::nullopt;
    return codeDigits(code->second);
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
