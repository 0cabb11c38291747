/*
 * Connects QML to the chat view model, the session and the stored defaults, all held by reference,
 * so they must outlive this object. The application must register the instance before QML first
 * asks for the singleton. Command errors are not copied here: the getters read the session each
 * time, and its change signal is passed on.
 */
#include "app/SessionsShell.h"

#include "app/ShellSession.h"
#include "chat/ModalPresence.h"
#include "platform/UserDefaults.h"
#include "rooms/ChatViewModel.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace {

QPointer<SessionsShell> &qmlInstance()
{
    // The guarded pointer becomes null when the instance is destroyed, so create() cannot hand QML
    // a dangling one.
    static QPointer<SessionsShell> instance;
    return instance;
}

double storedWidth(const UserDefaults &defaults)
{
    bool ok = false;
    const double width = defaults.value(SessionsShell::sidebarWidthKey).toDouble(&ok);
    // The finite check matters because a stored "nan" or "inf" converts successfully.
    return ok && std::isfinite(width) ? width : SessionsShell::defaultSidebarWidth;
}

} // namespace

SessionsShell::SessionsShell(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_sidebarWidth(storedWidth(m_deps.defaults))
{
    connect(&m_deps.session, &ShellSession::lastCommandErrorChanged, this, &SessionsShell::commandErrorChanged);
}

SessionsShell::~SessionsShell() = default;

void SessionsShell::setQmlInstance(SessionsShell *instance)
{
    qmlInstance() = instance;
}

SessionsShell *SessionsShell::create(QQmlEngine *, QJSEngine *)
{
    SessionsShell *instance = qmlInstance();
    if (!instance)
        qFatal("SessionsShell: QML asked for the sessions before the application made them");
    // Without this the QML engine could take ownership of the singleton and delete an object the
    // application owns.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void SessionsShell::setSidebarWidth(double width)
{
    if (!std::isfinite(width))
        return;
    // Written before the comparison, so a width equal to the current one is still stored, such as
    // the default 260 when nothing was stored yet.
    m_deps.defaults.setValue(sidebarWidthKey, width);
    if (width == m_sidebarWidth)
        return;
    m_sidebarWidth = width;
    emit sidebarWidthChanged();
}

double SessionsShell::clampedSidebarWidth(double width)
{
    // 150 becomes 200 and 500 becomes 460. NaN passes through unchanged, and setSidebarWidth then
    // ignores it.
    return std::min(std::max(width, minimumSidebarWidth), maximumSidebarWidth);
}

QString SessionsShell::commandErrorText() const
{
    return m_deps.session.lastCommandError().value_or(QString());
}

bool SessionsShell::hasCommandError() const
{
    return m_deps.session.lastCommandError().has_value();
}

void SessionsShell::clearCommandError()
{
    m_deps.session.clearCommandError();
}

bool SessionsShell::commandsAct() const
{
    // A key pressed under a sheet or dialog is the sheet's, never the screen's behind it.
    return m_deps.isChatShown() && !ModalPresence::shared().anyOpen();
}

void SessionsShell::newSession()
{
    if (commandsAct())
        m_deps.chat.requestNewSession();
}

void SessionsShell::renameActiveSession()
{
    if (commandsAct())
        emit renameActiveSessionRequested();
}

bool SessionsShell::cycleSession(bool forward)
{
    if (!commandsAct())
        return false;
    m_deps.chat.cycleSession(forward);
    return true;
}
