#pragma once

#include <QString>

#include <exception>

// The error the settings' hidden test sends to the crash-report client as a handled exception. It
// has one case and is never thrown: it only travels inside a report.
class CrashReportTestError : public std::exception
{
public:
    enum class Case { SimulatedFailure };

    static inline const QString typeName = QStringLiteral("CrashReportTestError");

    explicit CrashReportTestError(Case errorCase = Case::SimulatedFailure) : m_case(errorCase) {}

    Case errorCase() const { return m_case; }
    // The text a person reads, e.g. in the report's exception value.
    QString description() const;
    // Names the type and the case, e.g. "CrashReportTestError.simulatedFailure".
    QString reflection() const;
    const char *what() const noexcept override;

private:
    Case m_case;
};
