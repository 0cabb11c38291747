#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

// Gives a QML engine network access managers that refuse every request, whatever its scheme or host
// (127.0.0.1 and localhost included), without opening a connection. The views show agent-written
// content; nothing in them may fetch from anywhere. QML still loads its own files from qrc: and the
// app's images through its image providers, neither of which uses a network access manager.
class NoNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;

    // Installs the process's one factory on `engine` (the factory outlives every engine).
    static void install(QQmlEngine &engine);
};
