#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Which link targets a person may open from message text, and the one way views open them. Only
// http and https addresses with a host qualify: message text comes from agents, and any other scheme
// would reach local files or this app's own launch actions (kestrel9://record starts the microphone).
class ExternalLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ExternalLinks(QObject *parent = nullptr);

    static bool isClickable(const QUrl &url);

    // Opens `url` in the default browser when it is clickable; returns whether it was handed over.
    Q_INVOKABLE static bool open(const QUrl &url);
};
