#pragma once

#include <QMetaType>
#include <QString>

// Where a diagnostics run stands: idle until the first run, then the working steps, and at the end
// the address of the uploaded file or the fixed text of the step that failed. Two values are equal
// when their case and, for the two final cases, their text are equal.
class DiagnosticReportStatus
{
public:
    enum class Case { Succeeded, Failed, Idle, Collecting, Encrypting, Uploading };

    DiagnosticReportStatus() = default; // idle

    static DiagnosticReportStatus succeeded(const QString &url) { return {Case::Succeeded, url}; }
    static DiagnosticReportStatus failed(const QString &reason) { return {Case::Failed, reason}; }
    static DiagnosticReportStatus idle() { return {Case::Idle, {}}; }
    static DiagnosticReportStatus collecting() { return {Case::Collecting, {}}; }
    static DiagnosticReportStatus encrypting() { return {Case::Encrypting, {}}; }
    static DiagnosticReportStatus uploading() { return {Case::Uploading, {}}; }

    Case statusCase() const { return m_case; }
    // The uploaded file's address for `succeeded`, empty otherwise.
    QString url() const { return m_case == Case::Succeeded ? m_text : QString(); }
    // The failure text for `failed`, empty otherwise.
    QString reason() const { return m_case == Case::Failed ? m_text : QString(); }
    // Collecting, encrypting or uploading: a run is under way.
    bool isWorking() const;

    // "succeeded(<url>)", "failed(<reason>)", "idle", "collecting", …: for log lines and test output.
    QString rendering() const;

    bool operator==(const DiagnosticReportStatus &other) const = default;

private:
    DiagnosticReportStatus(Case statusCase, QString text)
        : m_case(statusCase)
        , m_text(std::move(text))
    { }

    Case m_case = Case::Idle;
    QString m_text;
};

Q_DECLARE_METATYPE(DiagnosticReportStatus)
