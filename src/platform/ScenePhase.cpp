/*
 * Reduces the application's state and its window's visibility to one phase. Qt's signals and
 * direct calls take the same path: each setter stores its input and calls update(), which derives
 * the phase afresh from both.
 */
#include "platform/ScenePhase.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

bool isShown(QWindow::Visibility visibility)
{
    return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

} // namespace

ScenePhase::ScenePhase(QObject *parent)
    : QObject(parent)
{
}

ScenePhase::Phase ScenePhase::phaseFor(Qt::ApplicationState applicationState, bool windowShown)
{
    // The window counts first: an active application whose window is minimised is in the
    // background.
    if (!windowShown || applicationState == Qt::ApplicationHidden || applicationState == Qt::ApplicationSuspended)
        return Phase::Background;
    return applicationState == Qt::ApplicationActive ? Phase::Active : Phase::Inactive;
}

void ScenePhase::followApplication()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    // A repeated call adds no second connection; Qt can tell this for a member function, not for a
    // lambda.
    connect(application, &QGuiApplication::applicationStateChanged, this, &ScenePhase::setApplicationState,
            Qt::UniqueConnection);
    setApplicationState(QGuiApplication::applicationState());
}

void ScenePhase::followWindow(QWindow *window)
{
    // Without this the window followed before would still feed its changes in, and its closing
    // would hide the new one.
    disconnect(m_windowVisibility);
    disconnect(m_windowGone);
    if (!window) {
        setWindowShown(false);
        return;
    }
    m_windowVisibility = connect(window, &QWindow::visibilityChanged, this,
                                 [this](QWindow::Visibility visibility) { setWindowShown(isShown(visibility)); });
    m_windowGone = connect(window, &QObject::destroyed, this, [this] { setWindowShown(false); });
    setWindowShown(isShown(window->visibility()));
}

void ScenePhase::setApplicationState(Qt::ApplicationState state)
{
    m_applicationState = state;
    update();
}

void ScenePhase::setWindowShown(bool shown)
{
    m_windowShown = shown;
    update();
}

void ScenePhase::update()
{
    const Phase phase = phaseFor(m_applicationState, m_windowShown);
    if (phase == m_phase)
        return;
    // Stored before the signal, so a slot that reads phase() sees the new value.
    m_phase = phase;
    emit phaseChanged(phase);
}
