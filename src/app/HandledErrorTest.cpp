/*
 * Builds one simulated error, hands it to the crash-report client with a callback that labels the
 * report, and words the outcome from the event id that comes back. send() passes that id on
 * unchanged, and resultMessage() takes an empty one to mean nothing was sent.
 */
#include "app/HandledErrorTest.h"

#include "app/CrashReportTestError.h"
#include "core/BundleInfo.h"
#include "telemetry/CrashReportClient.h"

QString HandledErrorTest::send(CrashReportClient &client, const std::optional<QString> &userId)
{
    client.addBreadcrumb({QStringLiteral("info"), breadcrumbCategory, QStringLiteral("default"), breadcrumbMessage, {}});

    const CrashReportTestError error(CrashReportTestError::Case::SimulatedFailure);
    // The error is never thrown, so make_exception_ptr wraps a copy of it, and the type name and
    // text travel alongside.
    const CrashReporting::CapturedError captured{std::make_exception_ptr(error), CrashReportTestError::typeName,
                                                 error.description()};
    const QString bundleId = BundleInfo::string(BundleInfo::identifierKey).value_or(QStringLiteral("unknown"));
    // A missing and an empty user id both become "none", so the context entry is never blank.
    const QString user = userId && !userId->isEmpty() ? *userId : QStringLiteral("none");
    const QString reflection = error.reflection();
    return client.captureError(captured, [&](CrashScope &scope) {
        // Tags are set only when the scope is a CrashReportScope; any other kind still gets both
        // contexts.
        if (auto *reportScope = dynamic_cast<CrashReportScope *>(&scope)) {
            reportScope->setTag(QStringLiteral("source"), QStringLiteral("settings_hidden_test"));
            reportScope->setTag(QStringLiteral("test_type"), QStringLiteral("handled_exception"));
        }
        scope.setContext(QStringLiteral("hidden_test"),
                         {{QStringLiteral("bundle_id"), bundleId}, {QStringLiteral("user_id"), user}});
        // The report format has no free-form extras; a context of that name carries them.
        scope.setContext(QStringLiteral("extra"), {{QStringLiteral("error_reflection"), reflection}});
    });
}

QString HandledErrorTest::resultMessage(const QString &eventId)
{
    // An empty id means the client dropped the report: say so rather than claim it was sent.
    if (eventId.isEmpty())
        return QStringLiteral("%1 is not running, so the handled test exception was not sent.\nEvent ID: none")
            .arg(serviceName);
    return QStringLiteral("The handled test exception was sent to %1.\nEvent ID: %2").arg(serviceName.toLower(), eventId);
}
