/*
 * Turns lock signals from two D-Bus connections into screenLocked() and screenUnlocked(). The
 * constructor subscribes to the screen savers directly, while logind's signals first need the
 * session's object path, which findLoginSession() asks for and its reply handler uses. The sources
 * are not merged, so a desktop that reports through several of them makes the same signal come
 * more than once.
 */
#include "platform/DBusScreenLockMonitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

} // namespace

DBusScreenLockMonitor::DBusScreenLockMonitor(QDBusConnection sessionBus, QDBusConnection systemBus, QObject *parent)
    : ScreenLockMonitor(parent)
    , m_sessionBus(std::move(sessionBus))
    , m_systemBus(std::move(systemBus))
{
    if (m_sessionBus.isConnected()) {
        // The empty service name accepts the signal from whichever program sends it, with only
        // path, interface and member to match.
        m_sessionBus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                             QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
        m_sessionBus.connect(QString(), QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                             QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
    }
    if (m_systemBus.isConnected())
        findLoginSession();
}

void DBusScreenLockMonitor::findLoginSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(login1Service, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("GetSessionByPID"));
    // logind takes the process id as an unsigned 32-bit value; the cast matters because QtDBus
    // derives the argument's wire type from the C++ type.
    call << quint32(QCoreApplication::applicationPid());
    // Asked without blocking: start-up must not wait on the system bus.
    auto *watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // Without an answer from logind the screen saver subscriptions still stand, and
        // loginSessionPath() stays empty.
        if (reply.isError())
            return;
        const QString path = reply.value().path();
        const bool locks = m_systemBus.connect(login1Service, path, login1SessionInterface, QStringLiteral("Lock"), this,
                                               SLOT(loginSessionLocked()));
        const bool unlocks = m_systemBus.connect(login1Service, path, login1SessionInterface, QStringLiteral("Unlock"), this,
                                                 SLOT(loginSessionUnlocked()));
        if (!locks || !unlocks)
            return;
        // Set only once both subscriptions are made, and before the signal, so a receiver of
        // loginSessionFound() can read the path.
        m_loginSessionPath = path;
        emit loginSessionFound();
    });
}

// Bound through SLOT() text, so a changed name or parameter breaks the subscription at run time
// while the code still compiles.
void DBusScreenLockMonitor::screenSaverActiveChanged(bool active)
{
    if (active)
        emit screenLocked();
    else
        emit screenUnlocked();
}

// logind's signal asks the session to lock; it is reported as locked without waiting for a lock
// screen to appear.
void DBusScreenLockMonitor::loginSessionLocked()
{
    emit screenLocked();
}

void DBusScreenLockMonitor::loginSessionUnlocked()
{
    emit screenUnlocked();
}
