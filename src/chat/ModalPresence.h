#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Whether a modal sheet or dialog is up anywhere in the application. Each modal view holds a
// ModalScope that counts it while it shows; the window's keyboard commands act only while none
// does, so a key pressed under a question never reaches the screen behind it. Main thread only.
class ModalPresence : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool anyOpen READ anyOpen NOTIFY anyOpenChanged)

public:
    // No default argument: QML would rather construct its own instance than ask create().
    explicit ModalPresence(QObject *parent);

    // The process's one instance, also the QML singleton of every engine.
    static ModalPresence &shared();
    static ModalPresence *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    bool anyOpen() const { return m_open > 0; }

    void opened();
    void closed();

signals:
    void anyOpenChanged();

private:
    int m_open = 0;
};
