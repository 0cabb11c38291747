#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <chrono>
#include <memory>

// The client of the desktop's Secret Service (libsecret over GLib's GIO) lives in a module of its
// own, k9_secretservice.so, found beside the executable's folder as installed. It is opened only
// when a Secret Service may answer: registered on the session bus, or one the bus can start. A run
// without a session bus or a keyring never maps it. Opened once for the process; a module that
// cannot be opened is tried again by a later call.
class SecretServiceModule
{
public:
    static constexpr std::chrono::seconds connectTimeout{10};
    static constexpr std::chrono::seconds operationTimeout{30};

    SecretServiceModule() = delete;

    // Where the module is looked for.
    static QString path();

    // A store over the Secret Service of the session bus, or none when no bus is reachable, no Secret
    // Service answers within `timeout`, or the module cannot be opened (said in the log). Each later
    // call may take `callTimeout` without a keyring prompt open; blocks like the store's calls.
    static std::shared_ptr<SecretStore> connect(std::chrono::milliseconds timeout = connectTimeout,
                                                std::chrono::milliseconds callTimeout = operationTimeout);

    // Dismisses every keyring prompt this process has open, now and from now on, so that a call
    // waiting for one returns (the application is quitting). Nothing when the module was never
    // opened. Thread-safe.
    static void dismissPrompts();
};
