#pragma once

#include <QMetaObject>
#include <QObject>
#include <Qt>

class QWindow;

// Whether the user is working in the application (active), sees it without working in it
// (inactive), or does not see it at all (background): the application's window hidden,
// minimised or closed, or the whole application hidden or suspended by the system. The phase is
// derived from two inputs, the application's state and whether its window is shown; each is fed
// from Qt once followed, or set directly by a test. Only changes are announced. Main thread only.
class ScenePhase : public QObject
{
    Q_OBJECT

public:
    enum class Phase { Active, Inactive, Background };
    Q_ENUM(Phase)

    // Starts in the background: no window is shown yet.
    explicit ScenePhase(QObject *parent = nullptr);

    static Phase phaseFor(Qt::ApplicationState applicationState, bool windowShown);

    Phase phase() const { return m_phase; }

    // Takes the application's state now and at every change (needs a QGuiApplication).
    void followApplication();
    // Takes whether `window` is shown (visible and not minimised) now and at every change; a
    // window that goes away counts as closed.
    void followWindow(QWindow *window);

    void setApplicationState(Qt::ApplicationState state);
    void setWindowShown(bool shown);

signals:
    void phaseChanged(ScenePhase::Phase phase);

private:
    void update();

    Qt::ApplicationState m_applicationState = Qt::ApplicationInactive;
    bool m_windowShown = false;
    Phase m_phase = Phase::Background;
    QMetaObject::Connection m_windowVisibility;
    QMetaObject::Connection m_windowGone;
};
