#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;
class TelemetryManager;
class UserDefaults;

// The user's acceptance of the Terms of Service and Privacy Policy: three keys in the user defaults
// (kept for good, sign-out included), the operations on them, and the two ways an acceptance is
// given: with the first pairing code (no terms version known yet) and in the re-consent sheet (for
// the version the registrar announced). Every read goes to the defaults afresh; `changed` follows
// every write so that views showing the consent row or the sheet's state look again.
//
// QML sees the process's instance (or the one a test put in its place). Main thread only.
class LegalConsent : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool accepted READ accepted NOTIFY changed)
    Q_PROPERTY(QString consentText READ consentText CONSTANT)

public:
    static inline const QString acceptedKey = QStringLiteral("kestrel9.legal.consentAccepted");
    static inline const QString versionKey = QStringLiteral("kestrel9.legal.consentVersion");
    static inline const QString timestampKey = QStringLiteral("kestrel9.legal.consentTimestamp");
    // The version an acceptance given with the first pairing code is reported under.
    static inline const QString pendingVersionWord = QStringLiteral("pending_relay_version");

    // Over the standard user defaults and the process's telemetry when null. Not default-constructible,
    // so that QML takes the shared instance from create().
    LegalConsent(UserDefaults *defaults, TelemetryManager *telemetry, QObject *parent = nullptr);

    // The process's instance, or the one a test installed.
    static LegalConsent &shared();
    static void overrideSharedForTesting(LegalConsent *consent);
    static LegalConsent *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // An absent or unreadable key reads as false, 0 and none.
    bool accepted() const;
    int storedVersion() const;
    std::optional<QDateTime> timestamp() const;

    // Only a user who accepted is asked again, and only for terms newer than the accepted ones.
    bool needsReconsent(int currentVersion) const;
    // Tags an acceptance given before any version was known (stored 0) with `currentVersion`.
    void migrateConsentVersion(int currentVersion);
    void recordConsent(int version);
    // Accepted now, version left as it is: the next migration tags it.
    void recordOnboardingConsent();

    // The pairing entry's acceptance: recorded, then "legal_consent_accepted" {version: "pending_relay_version"}.
    void acceptWithFirstCode();
    // The re-consent sheet's acceptance: recorded for `version`, then "legal_consent_accepted" {version}.
    Q_INVOKABLE void acceptTerms(int version);

    // The two addresses on the product's web site, settings of the deployment (termsOfServiceURL,
    // privacyPolicyURL).
    static QUrl termsOfServiceUrl();
    static QUrl privacyPolicyUrl();
    // "I agree to the Terms of Service and Privacy Policy" as rich text, each phrase linked.
    static QString consentText();
    // `sentence` as rich text with the first occurrence of each phrase linked to its address.
    static QString withLinks(const QString &sentence);
    // A click on a linked phrase: its address in the default browser.
    Q_INVOKABLE static bool openLink(const QUrl &url);

signals:
    void changed();

private:
    UserDefaults &defaults() const;
    TelemetryManager &telemetry() const;

    UserDefaults *m_defaults;
    TelemetryManager *m_telemetry;
};
