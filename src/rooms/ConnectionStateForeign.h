#pragma once

#include "session/ConnectionState.h"

#include <QtQml/qqml.h>

// The session's ConnectionState for QML: the value of ChatViewModel.connectionState, with `kind`
// and `message`; views name its kinds as ConnectionState.Connected and so on.
struct ConnectionStateForeign {
    Q_GADGET
    QML_FOREIGN(ConnectionState)
    QML_VALUE_TYPE(connectionState)
    QML_UNCREATABLE("Connection states come from the chat view model.")
};

// The kinds under the type's own name (a value type's name is lower-case in QML).
namespace ConnectionStateKinds {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(ConnectionState)
QML_NAMED_ELEMENT(ConnectionState)
} // namespace ConnectionStateKinds
