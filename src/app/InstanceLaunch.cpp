/*
 * Decides at launch whether this process goes on, hands over or stops. settle() claims the data
 * folder through the guard: a won claim gives no exit code, a folder held elsewhere gets this
 * launch's arguments, and an unusable one is reported as a line and, with a GUI application
 * object, in a window too.
 */
#include "app/InstanceLaunch.h"

#include "core/AppLog.h"
#include "platform/SingleInstanceGuard.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <cstdio>

bool InstanceLaunch::displayAvailable()
{
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        // An empty variable counts like an unset one, so DISPLAY="" on its own still gives false.
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}

void InstanceLaunch::report(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    AppLog::info(line);
    // The callers here end with an exit code soon after, so the queued log line is waited for.
    AppLog::waitForPendingWrites();
}

void InstanceLaunch::showWindow(const QString &line)
{
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("message"), line}});
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Kestrel9/App/qml/LaunchErrorWindow.qml")));
    // After a failed load there is no window whose closing could end the event loop, so exec()
    // must not start.
    if (engine.rootObjects().isEmpty())
        return;
    QGuiApplication::exec();
}

std::optional<int> InstanceLaunch::settle(SingleInstanceGuard &guard, const QStringList &arguments)
{
    const SingleInstanceGuard::Claim claim = guard.claimDataFolder();
    switch (claim.outcome) {
    case SingleInstanceGuard::Claim::Outcome::Primary:
        return std::nullopt;
    case SingleInstanceGuard::Claim::Outcome::AlreadyRunning: {
        const SingleInstanceGuard::HandOver handOver = guard.handOver(arguments);
        if (handOver.delivered)
            return 0;
        report(QStringLiteral("kestrel9: ") + handOver.reason);
        return handOverFailed;
    }
    case SingleInstanceGuard::Claim::Outcome::Unusable:
        break;
    }
    const QString line = QStringLiteral("kestrel9 cannot use its data folder %1: %2").arg(guard.dataDirectory(), claim.reason);
    report(line);
    // The cast gives null for a plain QCoreApplication, which cannot show a window.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        showWindow(line);
    return unusableDataFolder;
}
