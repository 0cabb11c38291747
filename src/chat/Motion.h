#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Whether views animate their changes. Work that changes many rows at once (the end of a sync frame)
// holds a Suppression: while one exists, and until the windows have drawn what changed meanwhile,
// `animationsEnabled` is false and views that read it (transitions, animated scrolling) apply their
// changes at once. Item views lay changes out when they next draw, not when the model signals, so
// the flag returns only after the next frame. Main thread only.
class Motion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool animationsEnabled READ animationsEnabled NOTIFY animationsEnabledChanged)

public:
    class Suppression
    {
    public:
        explicit Suppression(Motion &motion = Motion::shared());
        ~Suppression();
        Suppression(const Suppression &) = delete;
        Suppression &operator=(const Suppression &) = delete;

    private:
        Motion &m_motion;
    };

    // No default argument: QML would rather construct its own instance than ask create().
    explicit Motion(QObject *parent);

    // The process's one instance, also the QML singleton of every engine.
    static Motion &shared();
    static Motion *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    bool animationsEnabled() const { return m_enabled; }

signals:
    void animationsEnabledChanged();

private:
    void begin();
    void end();
    void restore(quint64 generation);
    void setEnabled(bool enabled);

    int m_depth = 0;
    bool m_enabled = true;
    // Raised by every suppression, so a restore scheduled by an earlier one does nothing.
    quint64 m_generation = 0;
};
