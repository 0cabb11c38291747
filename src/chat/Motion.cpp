/*
 * Switches animations off while any suppression is held and back on after a later frame or event
 * loop turn. begin() and end() keep a nesting depth, and restore() acts only if no newer
 * suppression has started since it was scheduled.
 */
#include "chat/Motion.h"

#include "core/EventLoop.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QQuickWindow>

Motion::Suppression::Suppression(Motion &motion)
    : m_motion(motion)
{
    m_motion.begin();
}

Motion::Suppression::~Suppression()
{
    m_motion.end();
}

Motion::Motion(QObject *parent)
    : QObject(parent)
{ }

Motion &Motion::shared()
{
    static Motion instance(nullptr);
    return instance;
}

Motion *Motion::create(QQmlEngine *, QJSEngine *)
{
    Motion *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void Motion::begin()
{
    ++m_depth;
    ++m_generation;
    setEnabled(false);
}

void Motion::end()
{
    if (--m_depth > 0)
        return;
    // Captured by value: if end() schedules restore(1) and another begin() raises the generation
    // to 2, the late restore(1) is ignored.
    const quint64 generation = m_generation;
    bool waitsForFrame = false;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // A window that is not exposed may draw no frame, so waiting for one could leave
        // animations off.
        auto *quickWindow = qobject_cast<QQuickWindow *>(window);
        if (!quickWindow || !quickWindow->isExposed())
            continue;
        // frameSwapped may come from the render thread; the context object brings it here. A window
        // closed before it draws again must not leave animations off.
        connect(
            quickWindow, &QQuickWindow::frameSwapped, this, [this, generation] { restore(generation); },
            Qt::SingleShotConnection);
        connect(
            quickWindow, &QObject::destroyed, this, [this, generation] { restore(generation); },
            Qt::SingleShotConnection);
        // Asks for a frame even if nothing in the window changed; otherwise frameSwapped might not
        // come.
        quickWindow->update();
        waitsForFrame = true;
    }
    // With no window to wait for, the restore still comes later, not inside end().
    if (!waitsForFrame)
        postToEventLoop([this, generation] { restore(generation); }, this);
}

void Motion::restore(quint64 generation)
{
    if (generation == m_generation && m_depth == 0)
        setEnabled(true);
}

void Motion::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit animationsEnabledChanged();
}
