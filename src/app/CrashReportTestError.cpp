/*
 * Supplies the simulated failure's texts; what() holds the message and description() converts it.
 */
#include "app/CrashReportTestError.h"

namespace {

const char *const simulatedFailureText = "Simulated handled exception from hidden kestrel9 settings test";

} // namespace

QString CrashReportTestError::description() const
{
    return QString::fromUtf8(what());
}

QString CrashReportTestError::reflection() const
{
    // The case name is fixed here, so a second case would need its own branch.
    return typeName + QStringLiteral(".simulatedFailure");
}

const char *CrashReportTestError::what() const noexcept
{
    return simulatedFailureText;
}
