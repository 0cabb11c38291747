#pragma once

#include <QObject>

// Whether this application is the one the user is working in (its window has the focus), and when
// that starts and stops.
class ApplicationActivity : public QObject
{
    Q_OBJECT

public:
    // The application's own state from Qt's GUI layer, created on first use on the main thread and
    // kept for the life of the process. Without a GUI application it is never active.
    static ApplicationActivity &system();

    using QObject::QObject;

    virtual bool isActive() const = 0;

signals:
    void becameActive();
    void resignedActive();
};
