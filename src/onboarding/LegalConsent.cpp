/*
 * Records consent to the legal texts in the user defaults and builds the sentence that links to
 * them. The flag, version and time are not cached: getters read the defaults afresh, and writers
 * emit changed after their last write. Onboarding stores no version; migrateConsentVersion can
 * fill it in later, and needsReconsent compares it with the current one. The accept methods record
 * first and then track the event.
 */
#include "onboarding/LegalConsent.h"

#include "chat/ExternalLinks.h"
#include "platform/AppConfiguration.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"

#include <QJSEngine>

#include <algorithm>
#include <vector>

namespace {

// Not owned; setting it back to null makes shared() return the regular instance again.
LegalConsent *sharedOverride = nullptr;

// An address of the build that does not parse is a broken build, not a condition to live with.
QUrl builtInUrl(AppConfiguration::Key key)
{
    const QString text = AppConfiguration::value(key);
    const QUrl url(text, QUrl::StrictMode);
    // A relative address such as "terms.html" counts as valid for QUrl, so scheme and host are
    // checked as well.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        qFatal("hard-coded URL is invalid: %s", qPrintable(text));
    return url;
}

} // namespace

LegalConsent::LegalConsent(UserDefaults *defaults, TelemetryManager *telemetry, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_telemetry(telemetry)
{ }

LegalConsent &LegalConsent::shared()
{
    if (sharedOverride)
        return *sharedOverride;
    static LegalConsent *const instance = new LegalConsent(nullptr, nullptr);
    return *instance;
}

void LegalConsent::overrideSharedForTesting(LegalConsent *consent)
{
    sharedOverride = consent;
}

LegalConsent *LegalConsent::create(QQmlEngine *, QJSEngine *)
{
    LegalConsent *instance = &shared();
    // Keeps the QML engine from deleting an object that C++ callers share.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

UserDefaults &LegalConsent::defaults() const
{
    // The standard defaults are looked up at each use: they follow the configuration folder.
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

TelemetryManager &LegalConsent::telemetry() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

bool LegalConsent::accepted() const
{
    return defaults().boolean(acceptedKey).value_or(false);
}

int LegalConsent::storedVersion() const
{
    // The settings file keeps no types: an integer reads back as its decimal text.
    bool ok = false;
    const int version = defaults().value(versionKey).toString().toInt(&ok);
    // 0 stands for no usable version, whether the value is absent or not a number.
    return ok ? version : 0;
}

std::optional<QDateTime> LegalConsent::timestamp() const
{
    const QVariant stored = defaults().value(timestampKey);
    // The type is checked instead of converting, so a stored value of another type gives no time
    // at all.
    if (stored.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return stored.toDateTime();
}

bool LegalConsent::needsReconsent(int currentVersion) const
{
    // Accepted with version 1 stored and 2 current gives true; without an acceptance the answer is
    // false whatever the versions.
    return accepted() && storedVersion() < currentVersion;
}

void LegalConsent::migrateConsentVersion(int currentVersion)
{
    // Has to run before needsReconsent is asked: an acceptance without a version reads as 0, below
    // any positive version, and would call for consent again.
    if (!accepted() || storedVersion() != 0)
        return;
    defaults().setValue(versionKey, currentVersion);
    emit changed();
}

void LegalConsent::recordConsent(int version)
{
    defaults().setValue(acceptedKey, true);
    defaults().setValue(versionKey, version);
    defaults().setValue(timestampKey, QDateTime::currentDateTimeUtc());
    emit changed();
}

void LegalConsent::recordOnboardingConsent()
{
    // No version is written, so on fresh defaults storedVersion() stays 0, the case
    // migrateConsentVersion looks for.
    defaults().setValue(acceptedKey, true);
    defaults().setValue(timestampKey, QDateTime::currentDateTimeUtc());
    emit changed();
}

void LegalConsent::acceptWithFirstCode()
{
    recordOnboardingConsent();
    telemetry().track(AnalyticsEvent::LegalConsentAccepted, {{QStringLiteral("version"), pendingVersionWord}});
}

void LegalConsent::acceptTerms(int version)
{
    recordConsent(version);
    telemetry().track(AnalyticsEvent::LegalConsentAccepted, {{QStringLiteral("version"), version}});
}

QUrl LegalConsent::termsOfServiceUrl()
{
    return builtInUrl(AppConfiguration::Key::TermsOfServiceURL);
}

QUrl LegalConsent::privacyPolicyUrl()
{
    return builtInUrl(AppConfiguration::Key::PrivacyPolicyURL);
}

QString LegalConsent::consentText()
{
    return withLinks(QStringLiteral("I agree to the Terms of Service and Privacy Policy"));
}

QString LegalConsent::withLinks(const QString &sentence)
{
    struct Link {
        qsizetype start;
        qsizetype length;
        QUrl url;
    };
    std::vector<Link> links;
    for (const auto &[phrase, url] : {std::pair{QStringLiteral("Terms of Service"), termsOfServiceUrl()},
                                      std::pair{QStringLiteral("Privacy Policy"), privacyPolicyUrl()}}) {
        // Only the first occurrence of each phrase, in exactly this case, becomes a link.
        const qsizetype at = sentence.indexOf(phrase, 0, Qt::CaseSensitive);
        if (at >= 0)
            links.push_back({at, phrase.size(), url});
    }
    // The loop below moves left to right, so links must follow their place in the sentence, not
    // the order of the phrases above.
    std::sort(links.begin(), links.end(), [](const Link &a, const Link &b) { return a.start < b.start; });

    QString html;
    // Index of the first character not yet written. In the consent sentence the first link starts
    // at 15 and is 16 long, so this moves to 31; the second starts at 36 and ends the text at 50.
    qsizetype done = 0;
    for (const Link &link : links) {
        if (link.start < done)
            continue; // a phrase inside one already linked keeps the first link
        // Slices are cut from the raw sentence and escaped afterwards, because escaping first
        // would shift the positions found above.
        html += sentence.mid(done, link.start - done).toHtmlEscaped();
        // Both values go into a single arg call: with chained calls, a sequence such as %2F in the
        // encoded address would be taken for the second placeholder.
        html += QStringLiteral("<a href=\"%1\" style=\"color:#ffffff; text-decoration:none\"><b>%2</b></a>")
                    .arg(link.url.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                         sentence.mid(link.start, link.length).toHtmlEscaped());
        done = link.start + link.length;
    }
    html += sentence.mid(done).toHtmlEscaped();
    return html;
}

bool LegalConsent::openLink(const QUrl &url)
{
    return ExternalLinks::open(url);
}
