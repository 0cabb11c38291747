#pragma once

#include "core/CancelToken.h"
#include "core/TaskHandle.h"
#include "platform/BootClock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class MessageListModel;
struct InnerMessage;

// Where a room's busy state reads the wall time (to age a status by its own time stamp) and
// waits for its expiry: the continuous clock, which keeps counting while the machine sleeps,
// unless a test drives time by hand.
struct BusyClock {
    std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc;
    // True when the whole delay passed; false, at once, when the token is cancelled.
    std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)> sleep = &BootClock::sleep;
};

// The agent's busy state of one room, fed by the plug-in's status words: statuses are ordered by
// their own time so a late older one never undoes a newer one (one stamped more than 5 minutes
// ahead of the local clock orders the later ones as if stamped now), a busy word shows the busy
// row with its phase and the start of the turn, "idle" ends it, and it ends by itself 10 s after
// the newest busy status. Owns the observable fields (`isAgentBusy`, `busyPhase`,
// `busyStartTime`), which store silently when the value is unchanged and notify otherwise; the
// room view model shows them to the views. Reads the room's message list for the turn's start.
// Main thread only.
class AgentBusyState : public QObject
{
    Q_OBJECT

public:
    // How long a busy status holds the busy row up without a newer one.
    static constexpr std::chrono::milliseconds busyTTL{10'000};
    // How far ahead of the local clock a status may be stamped and still order the ones after it.
    static constexpr std::chrono::milliseconds futureStampTolerance{5 * 60'000};

    explicit AgentBusyState(const MessageListModel &messages, QObject *parent = nullptr);
    ~AgentBusyState() override;

    void setClock(BusyClock clock) { m_clock = std::move(clock); }

    // A status envelope: own statuses and ones not newer than the newest accepted are ignored.
    void applyStatus(const InnerMessage &message);
    void setBusy(const QString &phase, qint64 ts);
    void clearBusy();
    void scheduleBusyExpiry(qint64 ts);

    bool isAgentBusy() const { return m_isAgentBusy; }
    void setIsAgentBusy(bool busy);
    const std::optional<QDateTime> &busyStartTime() const { return m_busyStartTime; }
    // The start as QML reads it: null when there is none.
    QVariant busyStartTimeValue() const;
    void setBusyStartTime(const std::optional<QDateTime> &time);
    const QString &busyPhase() const { return m_busyPhase; }
    void setBusyPhase(const QString &phase);

    qint64 latestStatusTs() const { return m_latestStatusTs; }
    const std::optional<TaskHandle> &busyTTLTask() const { return m_busyTTLTask; }

    // How long the busy row may still stay up for a status stamped `ts` (milliseconds since 1970)
    // at `nowMs`: never more than busyTTL, so a sender whose clock runs ahead cannot hold the row
    // up for the skew; 0 or less when the status is already stale.
    static std::chrono::milliseconds remainingBusyTime(qint64 ts, qint64 nowMs);

signals:
    void isAgentBusyChanged();
    void busyStartTimeChanged();
    void busyPhaseChanged();

private:
    void cancelExpiry();

    const MessageListModel &m_messages;
    bool m_isAgentBusy = false;
    std::optional<QDateTime> m_busyStartTime;
    QString m_busyPhase = QStringLiteral("Thinking");
    BusyClock m_clock;
    qint64 m_latestStatusTs = 0;
    std::optional<TaskHandle> m_busyTTLTask;
};
