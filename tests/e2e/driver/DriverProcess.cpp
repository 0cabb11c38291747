/*
 * Drives a child process over pipes: each command goes to its standard input as one line of JSON,
 * and each line it prints is parsed into an event list that grows until the next start. Callers
 * find answers by position: they note the list's size, send a command and search from there, so an
 * older event can't pass for the answer. Output is read in a signal handler, so new events arrive
 * while an event loop or a blocking QProcess wait runs on this thread.
 */
#include "DriverProcess.h"

#include "WaitUntil.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

DriverProcess::DriverProcess(QString program, QString home, QString logFile)
    : m_program(std::move(program))
    , m_home(std::move(home))
    , m_logFile(std::move(logFile))
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
}

DriverProcess::~DriverProcess()
{
    if (!isRunning())
        return;
    // Its standard input closing ends it; a driver that hangs is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10'000))
        kill();
}

bool DriverProcess::start()
{
    // A line cut short when the last process died must not be joined to the new one's first line.
    // Event indexes start at 0 again, so an index kept from before a restart is no longer valid.
    m_pending.clear();
    m_events.clear();
    m_process.setStandardErrorFile(m_logFile, QIODevice::Append);
    m_process.start(m_program, {QStringLiteral("--serve"), QStringLiteral("--home"), m_home});
    return m_process.waitForStarted(10'000);
}

void DriverProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(10'000);
}

void DriverProcess::command(const QJsonObject &command)
{
    // Compact JSON has no line breaks of its own, so the newline marks the end of the command.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void DriverProcess::readOutput()
{
    m_pending.append(m_process.readAllStandardOutput());
    // A read may hold several lines or stop inside one: after {"a":1}, a newline and {"b", one
    // event is taken and {"b" waits for the next read.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(m_pending.left(end)).object();
        m_pending.remove(0, end + 1);
        // A line that isn't a JSON object parses to an empty one and is dropped.
        if (!event.isEmpty())
            m_events.append(event);
    }
}

std::optional<QJsonObject> DriverProcess::waitForEvent(const std::function<bool(const QJsonObject &)> &matches,
                                                       int timeoutMs, qsizetype from)
{
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (qsizetype at = from; at < m_events.size(); ++at) {
                if (matches(m_events.at(at))) {
                    found = m_events.at(at);
                    return true;
                }
            }
            // The next pass starts behind the events already tried, so `matches` sees each one
            // once.
            from = m_events.size();
            // A stopped driver ends the wait early, but after the search, so an event already read
            // is still found.
            return !isRunning();
        },
        timeoutMs);
    return found;
}

QJsonObject DriverProcess::report(const QString &roomId, int timeoutMs)
{
    // The number keeps counting across restarts, and a late answer to a report that timed out
    // carries a lower one, so it isn't taken for this one.
    const int seq = ++m_seq;
    const qsizetype from = m_events.size();
    command({{QStringLiteral("op"), QStringLiteral("report")}, {QStringLiteral("room"), roomId},
             {QStringLiteral("seq"), seq}});
    return waitForEvent(
               [seq](const QJsonObject &event) {
                   return event.value(QStringLiteral("event")) == QLatin1String("report")
                       && event.value(QStringLiteral("seq")).toInt() == seq;
               },
               timeoutMs, from)
        .value_or(QJsonObject());
}

QJsonObject DriverProcess::reportUntil(const QString &roomId, const std::function<bool(const QJsonObject &)> &holds,
                                       int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QJsonObject latest;
    while (!deadline.hasExpired() && isRunning()) {
        // Each report gets what is left of the whole time: with 5000 ms given and 2000 used, it
        // waits at most 3000.
        latest = report(roomId, int(deadline.remainingTime()));
        if (!latest.isEmpty() && holds(latest))
            break;
        // A round of the event loop between two reports, not a busy loop of them.
        waitUntil([] { return false; }, 100);
    }
    return latest;
}

QStringList DriverProcess::connectionStates(qsizetype from) const
{
    QStringList states;
    for (qsizetype at = from; at < m_events.size(); ++at) {
        if (m_events.at(at).value(QStringLiteral("event")) == QLatin1String("connection"))
            states.append(m_events.at(at).value(QStringLiteral("state")).toString());
    }
    return states;
}
