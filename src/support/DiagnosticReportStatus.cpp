/*
 * Tells whether a status means work in progress and renders it as short text, adding m_text for
 * the two final cases.
 */
#include "support/DiagnosticReportStatus.h"

bool DiagnosticReportStatus::isWorking() const
{
    return m_case == Case::Collecting || m_case == Case::Encrypting || m_case == Case::Uploading;
}

QString DiagnosticReportStatus::rendering() const
{
    switch (m_case) {
    case Case::Succeeded:
        return QStringLiteral("succeeded(") + m_text + QLatin1Char(')');
    case Case::Failed:
        return QStringLiteral("failed(") + m_text + QLatin1Char(')');
    case Case::Idle:
        return QStringLiteral("idle");
    case Case::Collecting:
        return QStringLiteral("collecting");
    case Case::Encrypting:
        return QStringLiteral("encrypting");
    case Case::Uploading:
        return QStringLiteral("uploading");
    }
    // With no default label above, a compiler can warn about an enumerator left out of the switch.
    return QStringLiteral("idle");
}
