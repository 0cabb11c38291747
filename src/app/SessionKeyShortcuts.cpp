/*
 * Turns key presses seen by the application-wide filter into session cycling. Each press runs
 * through cycleDirection, and only a recognised one reaches the callback, whose answer decides
 * whether the event stops here. setShell replaces whatever callback setOnCycle installed before.
 */
#include "app/SessionKeyShortcuts.h"

#include "app/SessionsShell.h"

#include <QCoreApplication>
#include <QKeyEvent>

SessionKeyShortcuts::SessionKeyShortcuts(QObject *parent) : QObject(parent)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

SessionKeyShortcuts::~SessionKeyShortcuts()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void SessionKeyShortcuts::setShell(SessionsShell *shell)
{
    if (shell == m_shell)
        return;
    m_shell = shell;
    // The callback holds its own guarded pointer, so once the shell is destroyed it returns false
    // and the key passes on.
    m_onCycle = [shell = QPointer<SessionsShell>(shell)](bool forward) { return shell && shell->cycleSession(forward); };
    emit shellChanged();
}

std::optional<bool> SessionKeyShortcuts::cycleDirection(int key, Qt::KeyboardModifiers modifiers)
{
    if (!modifiers.testFlag(Qt::ControlModifier))
        return std::nullopt;
    // Shift+Tab reaches the application as Backtab on most keyboards.
    if (key == Qt::Key_Backtab)
        return false;
    if (key == Qt::Key_Tab)
        return !modifiers.testFlag(Qt::ShiftModifier);
    return std::nullopt;
}

bool SessionKeyShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    // An empty callback must be caught here, because calling an empty std::function throws.
    if (event->type() != QEvent::KeyPress || !m_onCycle)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const std::optional<bool> forward = cycleDirection(key->key(), key->modifiers());
    if (forward && m_onCycle(*forward))
        return true;
    return QObject::eventFilter(watched, event);
}
