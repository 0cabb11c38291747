#pragma once

#include "session/ConnectionState.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The words of the two connecting screens for a connection state: the pairing's ConnectingView
// (title, subtitle, and the failure text only when failed) and a returning user's connecting screen
// (one status line, never a failure).
class ConnectingTexts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static bool isFailed(const ConnectionState &state);
    Q_INVOKABLE static QString title(const ConnectionState &state);
    Q_INVOKABLE static QString subtitle(const ConnectionState &state);
    // The failure's own text, shown verbatim; "" unless failed.
    Q_INVOKABLE static QString failureText(const ConnectionState &state);
    Q_INVOKABLE static QString statusLine(const ConnectionState &state);
};
