/*
 * Fills the messenger's settings from the application's configuration.
 */
#include "support/SupportMessengerSettings.h"

#include "platform/AppConfiguration.h"

SupportMessengerSettings SupportMessengerSettings::fromBuild()
{
    using Key = AppConfiguration::Key;
    // Values go in by member order; the first three are all strings, so a swap would still
    // compile.
    return {AppConfiguration::value(Key::MessengerWorkspaceId), AppConfiguration::value(Key::MessengerApiBase),
            AppConfiguration::value(Key::MessengerWidgetBase),
            QUrl(AppConfiguration::value(Key::MessengerPageBaseURL))};
}
