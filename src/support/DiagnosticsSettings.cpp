/*
 * Fills both settings from the build configuration; both are QStrings, so their order must match
 * the members.
 */
#include "support/DiagnosticsSettings.h"

#include "platform/AppConfiguration.h"

DiagnosticsSettings DiagnosticsSettings::fromBuild()
{
    return {AppConfiguration::value(AppConfiguration::Key::DiagnosticsPassphrase),
            AppConfiguration::value(AppConfiguration::Key::DiagnosticsUploadURL)};
}
