#pragma once

#include "updates/VersionPolicyAction.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <chrono>
#include <optional>

class TelemetryManager;

// Whether this build may still be used: the verdict of the registrar's version policy ("/version",
// asked at start-up and at each activation) or of the gateway, which refuses an outdated client
// while authenticating. It also keeps the terms-of-use version the policy names. The verdict is
// only stored and observed here; the shell's routing, the chat view's banner and the legal
// re-consent draw the consequences. Nothing is persisted: every launch starts at `ok`.
//
// Every property announces itself only when its value really changes. Main thread only.
class VersionPolicyManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The process has one, made by the application.")
    Q_PROPERTY(VersionPolicyAction action READ action NOTIFY actionChanged)
    // An int, or null when the last decoded answer named no terms version.
    Q_PROPERTY(QVariant currentTermsVersion READ currentTermsVersionValue NOTIFY currentTermsVersionChanged)
    Q_PROPERTY(bool nagDismissed READ nagDismissed NOTIFY nagDismissedChanged)

public:
    using Action = VersionPolicyAction;

    // The process's one instance, over the process's telemetry; created at first use, never destroyed.
    static VersionPolicyManager &shared();

    explicit VersionPolicyManager(TelemetryManager &telemetry, QObject *parent = nullptr);

    const Action &action() const { return m_action; }
    std::optional<int> currentTermsVersion() const { return m_currentTermsVersion; }
    bool nagDismissed() const { return m_nagDismissed; }

    // One policy call: POST "<registrar>/version". Only a status of exactly 200 with a body that
    // decodes counts; it sets the terms version (an answer without one clears it) and then the
    // verdict, replacing whatever was there, a gateway gate included. Everything else (no usable
    // address, a transfer error or time-out, another status, an undecodable body) changes nothing
    // and logs nothing. Never throws. Checks may overlap; the answer that completes last wins.
    QCoro::Task<> checkVersionPolicy();

    // The gateway refused this client: an update is required, at least `minVersion` when it said so.
    // The maximum is only logged. Its signature is the session's version-gate seam's.
    void applyGatewayVersionGate(const std::optional<QString> &minVersion, const std::optional<QString> &maxVersion);

    // The user closed the recommended-upgrade banner; it stays closed for the rest of the process.
    Q_INVOKABLE void dismissNag();

    // How long a policy call waits for the registrar: a minute, unless a test shortened it (a stalled
    // registrar would otherwise keep it waiting that long).
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeoutForTesting(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

signals:
    void actionChanged();
    void currentTermsVersionChanged();
    void nagDismissedChanged();

private:
    void setAction(Action action);
    void setCurrentTermsVersion(std::optional<int> version);
    QVariant currentTermsVersionValue() const;

    TelemetryManager &m_telemetry;
    std::chrono::milliseconds m_requestTimeout;
    Action m_action;
    std::optional<int> m_currentTermsVersion;
    bool m_nagDismissed = false;
};
