#pragma once

#include <QString>

#include <optional>

class CrashReportClient;

// The settings' hidden check that crash reports reach the team: a breadcrumb, then one handled
// CrashReportTestError captured with tags and a context that tell it apart from real failures.
// The person who ran it reads the report's event id, to find it on the receiving side.
class HandledErrorTest
{
public:
    // Names the crash-report service: the result dialog's title and the breadcrumb's category.
    static inline const QString serviceName = QStringLiteral("Crash reporting");
    static inline const QString breadcrumbCategory = QStringLiteral("crash-reporting.qa");
    static inline const QString breadcrumbMessage =
        QStringLiteral("Sending a hidden handled test exception from the settings");

    HandledErrorTest() = delete;

    // Sends the test report; the event id the client gave, empty when the client is not running
    // (no consent, or no address configured) and nothing was sent.
    static QString send(CrashReportClient &client, const std::optional<QString> &userId);

    // The two lines the result dialog shows for `eventId`.
    static QString resultMessage(const QString &eventId);
};
