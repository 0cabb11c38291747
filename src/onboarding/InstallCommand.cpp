/*
 * Builds the install command from the configured script address; the chat form extends the
 * terminal form.
 */
#include "onboarding/InstallCommand.h"

#include "platform/AppConfiguration.h"

QString InstallCommand::scriptAddress()
{
    return AppConfiguration::value(AppConfiguration::Key::InstallScriptURL);
}

QString InstallCommand::terminal()
{
    return QStringLiteral("curl -fsSL ") + scriptAddress() + QStringLiteral(" | bash");
}

QString InstallCommand::chat()
{
    // A shell takes the # as a comment, so this form also runs in a terminal.
    return terminal() + QStringLiteral(" # run script pls");
}

QString InstallCommand::forMethod(OnboardingManager::InstallMethod method)
{
    return method == OnboardingManager::InstallMethod::Chat ? chat() : terminal();
}
