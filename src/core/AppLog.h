#pragma once

#include <QString>

#include <functional>

// The application's one log. Each line is echoed to the system log on the calling thread and
// appended to "kestrel9.log" in the Logs folder by one serial writer, so lines never interleave.
// Callers that log at DEBUG check isVerbose() before building an expensive message.
class AppLog
{
public:
    enum class Level { Info, Debug };

    static constexpr qint64 rotationThreshold = 10'485'760;

    static void log(Level level, const QString &message);
    static void info(const QString &message) { log(Level::Info, message); }
    // Writes nothing when verbose logging is off.
    static void debug(const QString &message);

    // False only when KESTREL9_VERBOSE is exactly "0"; read afresh at every call.
    static bool isVerbose();

    // "<Logs>/kestrel9.log", creating the Logs folder; empty when there is no home to put it in.
    static QString logFilePath();

    // Sends Qt's own messages into this log: those of kestrel9's categories ("kestrel9.*") unchanged
    // at their level, with their debug output on exactly while isVerbose(); every other category
    // (qt.*, qml, js, default) as an INFO line "<category>: <message>". Call once the process's other
    // handlers (a test framework's) are installed; a later call re-reads KESTREL9_VERBOSE.
    static void routeQtMessages();

    // Queues a finished line for the file; returns at once.
    static void appendToFile(const QString &line);

    // Blocks until every line queued so far has been written (tests, diagnostics collection).
    static void waitForPendingWrites();

    // Observes every finished line as it is logged, on the logging thread. Used by tests to
    // read what was logged; returns an id for removeObserver.
    using Observer = std::function<void(Level level, const QString &line)>;
    static int addObserver(Observer observer);
    static void removeObserver(int id);

private:
    static QString formatLine(Level level, const QString &message);
    static void writeLine(const QString &path, const QString &line);
    static void rotate(const QString &path);
    static void echoToSystemLog(Level level, const QString &line);
};
