#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The screen the window routes to behind the forced-upgrade gate. Held only by AppController,
// never stored.
namespace AppScreen {
Q_NAMESPACE
QML_ELEMENT

enum class Screen {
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
