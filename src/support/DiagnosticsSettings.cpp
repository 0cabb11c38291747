#include "support/DiagnosticsSettings.h"

#include "support/DiagnosticsValues.h"

DiagnosticsSettings DiagnosticsSettings::fromBuild()
{
    return {QString::fromUtf8(DiagnosticsValues::passphrase), QString::fromUtf8(DiagnosticsValues::uploadURL)};
}
