/*
 * Turns a message into one escaped, stamped line and passes it on in a fixed order: the system
 * log, then the observers, both on the calling thread, then the file queue. The file work is done
 * by writeLine() on the queue's thread, where it creates, extends or rotates the log. Qt's
 * messages enter through a handler and a category filter that routeQtMessages() installs.
 */
#include "core/AppLog.h"

#include "core/AppLogQueue.h"
#include "core/AppPaths.h"
#include "core/LogText.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

const QString logFileName = QStringLiteral("kestrel9.log");

std::mutex observersMutex;
std::map<int, AppLog::Observer> observers;
int nextObserverId = 1;

// Writes all of `bytes` to `fd`, resuming after short writes and interruptions.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

const QLatin1String ownCategoryPrefix("kestrel9.");

// The filter in place before ours; it runs first, so its rules still hold for the other
// categories.
QLoggingCategory::CategoryFilter qtCategoryFilter = nullptr;

bool isOwnCategory(const char *name)
{
    return name && QLatin1String(name).startsWith(ownCategoryPrefix);
}

void filterCategory(QLoggingCategory *category)
{
    if (qtCategoryFilter)
        qtCategoryFilter(category);
    if (isOwnCategory(category->categoryName()))
        category->setEnabled(QtDebugMsg, AppLog::isVerbose());
}

void writeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isOwnCategory(context.category)) {
        // The log has two levels, so warnings and worse from own categories are written as INFO.
        AppLog::log(type == QtDebugMsg ? AppLog::Level::Debug : AppLog::Level::Info, message);
    } else {
        const QLatin1String category(context.category ? context.category : "default");
        AppLog::info(category + QLatin1String(": ") + message);
    }
    // Qt aborts after a fatal message: the line must reach the file first.
    if (type == QtFatalMsg)
        AppLog::waitForPendingWrites();
}

} // namespace

void AppLog::routeQtMessages()
{
    qInstallMessageHandler(writeQtMessage);
    // Installing the filter again re-applies it to every category, so verbosity is read afresh.
    const QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(filterCategory);
    // On a later call the previous filter is filterCategory itself; keeping that would make it
    // call itself without end.
    if (previous != filterCategory)
        qtCategoryFilter = previous;
}

bool AppLog::isVerbose()
{
    const QByteArray value = qgetenv("KESTREL9_VERBOSE");
    return !(qEnvironmentVariableIsSet("KESTREL9_VERBOSE") && value == "0");
}

void AppLog::debug(const QString &message)
{
    if (isVerbose())
        log(Level::Debug, message);
}

QString AppLog::formatLine(Level level, const QString &message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QLatin1String word = level == Level::Info ? QLatin1String("INFO") : QLatin1String("DEBUG");
    return stamp + QLatin1String(" [") + word + QLatin1String("] ") + message;
}

void AppLog::log(Level level, const QString &message)
{
    // One call, one line: outside text inside the message cannot start a forged entry.
    const QString line = formatLine(level, LogText::escaped(message));
    echoToSystemLog(level, line);
    {
        // Held while the observers run, so an observer must not log, or add or remove observers:
        // the mutex is not recursive and the thread would block on itself. In return, an observer
        // is no longer running once removeObserver() returns.
        std::lock_guard lock(observersMutex);
        for (const auto &[id, observer] : observers)
            observer(level, line);
    }
    appendToFile(line);
}

void AppLog::echoToSystemLog(Level level, const QString &line)
{
    // The line carries outside text (server reasons, engine output): it is always data, never a format.
    syslog(level == Level::Info ? LOG_INFO : LOG_DEBUG, "%s", line.toUtf8().constData());
}

QString AppLog::logFilePath()
{
    const QString logs = AppPaths::logsDirectory();
    if (logs.isEmpty())
        return {};
    AppPaths::ensurePrivateDirectory(logs); // a failure shows up when the append runs
    return logs + QLatin1Char('/') + logFileName;
}

void AppLog::appendToFile(const QString &line)
{
    const QString path = logFilePath();
    if (path.isEmpty())
        return;
    // Path and line are captured by value, since the lambda may run after this call has returned.
    AppLogQueue::shared().enqueue([path, line] { writeLine(path, line); });
}

void AppLog::writeLine(const QString &path, const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    const QByteArray nativePath = QFile::encodeName(path);

    if (!QFile::exists(path)) {
        // A new file appears whole or not at all: write a private temporary file, then move it in.
        QByteArray temporary = nativePath + ".XXXXXX";
        // mkstemp() writes the real name over the X's, so the rename and unlink below use it. The
        // file lies in the log's own folder, which keeps the rename within one file system.
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0)
            return;
        const bool written = writeAll(fd, bytes);
        ::close(fd);
        if (!written || ::rename(temporary.constData(), nativePath.constData()) != 0)
            ::unlink(temporary.constData());
        return;
    }

    const int fd = ::open(nativePath.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::lseek(fd, 0, SEEK_END) < 0 || !writeAll(fd, bytes)) {
        // Read before close(), which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        // Sent straight to the system log: going through log() would queue another append, which
        // could fail the same way.
        syslog(LOG_INFO, "kestrel9 AppLog append failed: %s", reason.toUtf8().constData());
        return;
    }
    // The position after the append is the file's size. At exactly 10,485,760 bytes the file
    // stays; one byte more rotates it.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end > rotationThreshold)
        rotate(path);
    ::close(fd);
}

void AppLog::rotate(const QString &path)
{
    const QString rotated = path + QStringLiteral(".1");
    // QFile::rename() does not overwrite, so the older copy goes first; one earlier log is kept.
    // The next line then finds no log and creates a new one.
    QFile::remove(rotated);
    QFile::rename(path, rotated);
}

// drain() waits for an item queued behind the rest, so a call from a queued item would wait for
// itself.
void AppLog::waitForPendingWrites()
{
    AppLogQueue::shared().drain();
}

int AppLog::addObserver(Observer observer)
{
    std::lock_guard lock(observersMutex);
    const int id = nextObserverId++;
    observers.emplace(id, std::move(observer));
    return id;
}

void AppLog::removeObserver(int id)
{
    std::lock_guard lock(observersMutex);
    observers.erase(id);
}
