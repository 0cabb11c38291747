#include "secretservice/LibsecretSecretStore.h"

// The module's entry points, looked up by name.

// A store over the session bus's Secret Service, which the caller owns; null when none answers.
extern "C" __attribute__((visibility("default"))) SecretStore *
k9_connect_secret_service(qint64 timeoutMs, qint64 callTimeoutMs, LibsecretSecretStore::LogFunction log)
{
    return LibsecretSecretStore::connect(std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(callTimeoutMs), log)
        .release();
}

extern "C" __attribute__((visibility("default"))) void k9_dismiss_secret_prompts()
{
    LibsecretSecretStore::dismissPrompts();
}
