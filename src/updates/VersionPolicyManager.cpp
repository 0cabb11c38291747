/*
 * Holds the current version-policy verdict and tells listeners when it changes. The verdict
 * arrives by two routes: checkVersionPolicy() asks the registrar and decodes its answer, while
 * applyGatewayVersionGate() imposes a forced upgrade directly. Both end in setAction(), where the
 * latest verdict replaces the earlier one whatever its kind. A failed request or unusable answer
 * changes nothing, so an earlier verdict stands. Dismissing the nag is kept apart from the verdict
 * and leaves it as it is.
 */
#include "updates/VersionPolicyManager.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "core/LogWords.h"
#include "gateway/MatrixEnvironment.h"
#include "gateway/RegistrarRequest.h"
#include "protocol/StrictJson.h"
#include "telemetry/TelemetryManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <cmath>
#include <limits>

namespace {

// A decoded policy answer. "action" is required; the other fields are absent when missing or null.
struct Response {
    QString action;
    std::optional<QString> minVersion;
    std::optional<QString> recommended;
    std::optional<int> currentTermsVersion;
    std::optional<QString> message;
};

// False when the value under `key` is there, not null, and not a whole number (a fraction or a
// number out of range is none): the whole body is then unusable.
bool readOptionalInteger(const QJsonObject &object, const QString &key, std::optional<int> &integer)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles, so 3.0 passes as 3 while 3.5 is refused. The range must be
    // tested before the cast below, because converting a double that doesn't fit in an int is
    // undefined behaviour.
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return false;
    integer = int(number);
    return true;
}

// Decoding is all or nothing: one optional field of the wrong type discards the whole answer, even
// when its action is readable. That way no verdict is built from a partly understood body.
std::optional<Response> decodeResponse(const QByteArray &body)
{
    const std::optional<QJsonObject> answer = StrictJson::answerWithAction(body);
    if (!answer)
        return std::nullopt;
    const QJsonObject &object = *answer;
    Response response{object.value(QStringLiteral("action")).toString(), {}, {}, {}, {}};
    if (!StrictJson::readOptionalText(object, QStringLiteral("min_version"), response.minVersion)
        || !StrictJson::readOptionalText(object, QStringLiteral("recommended"), response.recommended)
        || !readOptionalInteger(object, QStringLiteral("current_terms_version"), response.currentTermsVersion)
        || !StrictJson::readOptionalText(object, QStringLiteral("message"), response.message))
        return std::nullopt;
    return response;
}

// Action words are compared exactly: "FORCE_UPGRADE" or "upgrade" mean no constraint.
VersionPolicyAction actionFor(const Response &response)
{
    if (response.action == QLatin1String("force_upgrade"))
        return VersionPolicyAction::forceUpgrade(response.minVersion, response.recommended, response.message);
    if (response.action == QLatin1String("recommend_upgrade"))
        return VersionPolicyAction::recommendUpgrade(response.recommended, response.message);
    return VersionPolicyAction::ok();
}

} // namespace

// Created on first use and never deleted, so references to it stay valid until the process ends.
VersionPolicyManager &VersionPolicyManager::shared()
{
    static VersionPolicyManager *const instance = new VersionPolicyManager(TelemetryManager::shared());
    return *instance;
}

VersionPolicyManager::VersionPolicyManager(TelemetryManager &telemetry, QObject *parent)
    : QObject(parent)
    , m_telemetry(telemetry)
    , m_requestTimeout(RegistrarRequest::defaultTimeout)
{
}

// Runs as a coroutine that reports nothing to its caller: each failure just ends it, and results
// show only through the two setters at the end.
QCoro::Task<> VersionPolicyManager::checkVersionPolicy()
{
    const std::optional<QUrl> address = RegistrarRequest::address(MatrixEnvironment::registrarBaseURL(),
                                                                  QStringLiteral("/version"));
    if (!address)
        co_return;
    QJsonObject body = RegistrarRequest::clientFields(m_telemetry.analyticsDistinctId());
    body.insert(QStringLiteral("release_channel"), releaseChannel());

    // The manager may be destroyed while the request is suspended. This local pointer lives in the
    // coroutine's frame and turns null in that case, so it has to be tested before any member is
    // touched after the wait.
    const QPointer<VersionPolicyManager> self(this);
    RegistrarRequest::Reply reply;
    try {
        reply = co_await RegistrarRequest::postJson(*address, QJsonDocument(body).toJson(QJsonDocument::Compact),
                                                    m_requestTimeout);
    } catch (...) {
        co_return; // the request went with the application
    }
    if (!self || reply.status != 200)
        co_return;
    const std::optional<Response> response = decodeResponse(reply.body);
    if (!response)
        co_return;
    // The terms version first: whoever reacts to the verdict may already read it.
    setCurrentTermsVersion(response->currentTermsVersion);
    setAction(actionFor(*response));
}

void VersionPolicyManager::applyGatewayVersionGate(const std::optional<QString> &minVersion,
                                                   const std::optional<QString> &maxVersion)
{
    // The gate's limits also go into the user message, and the maximum appears there alone, since
    // the verdict has no field for it. No recommended version is known on this route.
    setAction(Action::forceUpgrade(minVersion, std::nullopt,
                                   AppError::unsupportedClientVersion(minVersion, maxVersion).userMessage()));
    AppLog::info(QStringLiteral("⬆️ gateway version gate min=") + orNil(minVersion) + QStringLiteral(" max=")
                 + orNil(maxVersion));
}

void VersionPolicyManager::dismissNag()
{
    if (m_nagDismissed)
        return;
    m_nagDismissed = true;
    emit nagDismissedChanged();
}

void VersionPolicyManager::setAction(Action action)
{
    // Equality covers the texts too: a repeated identical answer stays silent, while the same kind
    // with a new message is announced.
    if (m_action == action)
        return;
    m_action = std::move(action);
    emit actionChanged();
}

// An answer without a terms version clears the one held before, and that counts as a change.
void VersionPolicyManager::setCurrentTermsVersion(std::optional<int> version)
{
    if (m_currentTermsVersion == version)
        return;
    m_currentTermsVersion = version;
    emit currentTermsVersionChanged();
}

// An absent version becomes an invalid QVariant, which QML sees as undefined, so it can't be
// mistaken for version 0.
QVariant VersionPolicyManager::currentTermsVersionValue() const
{
    return m_currentTermsVersion ? QVariant(*m_currentTermsVersion) : QVariant();
}
