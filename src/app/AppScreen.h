#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The screen the window routes to behind the forced-upgrade gate. Held only by AppController,
// never stored.
namespace AppScreen {
Q_NAMESPACE
QML_ELEMENT

enum class Screen {
    // Until the stored credentials have been read (the keyring may be asking to be unlocked): the
    // window's plain background, never the onboarding.
    Starting,
    // The credentials file names a device whose token sits in a keyring that did not answer.
    KeyringLocked,
    Onboarding,
    EnterPairingCode,
    PairingConnecting,
    AppConnecting,
    Setup,
    ConnectedCelebration,
    Chat,
};
Q_ENUM_NS(Screen)

} // namespace AppScreen
