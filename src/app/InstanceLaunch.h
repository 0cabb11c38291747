#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class SingleInstanceGuard;

// What a launch settles before it builds the application: it takes the data folder for itself,
// hands its arguments to the instance that already has it, or says why it can do neither.
//
// Exit codes: 0 after a hand-over, unusableDataFolder when the data folder (or its lock file)
// cannot be made, handOverFailed when another instance holds the folder but did not take the
// arguments (no answer, a refusal, or a socket of another user).
class InstanceLaunch
{
public:
    InstanceLaunch() = delete;

    static constexpr int unusableDataFolder = 1;
    static constexpr int handOverFailed = 2;

    // True when Qt can open a window here: a display, or a platform named by QT_QPA_PLATFORM.
    static bool displayAvailable();

    // The exit code when this process ends here; none when it goes on as the one instance, which
    // then listens for later launches. Needs the application object (a QGuiApplication to show
    // a launch error in a window).
    static std::optional<int> settle(SingleInstanceGuard &guard, const QStringList &arguments);

    // One line on stderr and in the log (and so in the system log).
    static void report(const QString &line);
    // A small window with `line` until the user closes it; needs a QGuiApplication.
    static void showWindow(const QString &line);
};
