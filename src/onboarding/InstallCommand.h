#pragma once

#include "onboarding/OnboardingManager.h"

#include <QString>

// The one-line commands that install the plug-in next to an agent: run in a terminal on the agent's
// machine, or pasted into a chat with the agent, which runs it itself.
class InstallCommand
{
public:
    // The install script on the product's web site, a setting of the deployment (installScriptURL).
    // It is only ever shown and copied, never fetched.
    static QString scriptAddress();

    static QString terminal();
    // The terminal command with a note that asks the agent to run it.
    static QString chat();
    static QString forMethod(OnboardingManager::InstallMethod method);
};
