#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// What the setup progress view shows for a setup phase and the stall flag: the progress, the state
// of each checklist row, which bottom panel shows, and the six-minute countdown with its waiting
// window. The view only lays these out; it holds no session and starts no work. Main thread only.
//
// The phase is the session's setup phase as its raw value: 0 connecting, 1 syncing,
// 2 waitingForPlugin, 3 joiningWorkspace, 4 ready.
class SetupProgressState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(bool stalled READ stalled WRITE setStalled NOTIFY stalledChanged)
    // The time the countdown line is evaluated at; the view's one-second schedule moves it.
    Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)
    Q_PROPERTY(QStringList rowTitles READ rowTitles CONSTANT)
    Q_PROPERTY(double progress READ progress NOTIFY phaseChanged)
    // The RowState of each checklist row, in order.
    Q_PROPERTY(QVariantList rowStates READ rowStates NOTIFY phaseChanged)
    Q_PROPERTY(bool showsCountdown READ showsCountdown NOTIFY waitStartChanged)
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY phaseChanged)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY countdownTextChanged)
    Q_PROPERTY(QDateTime waitStart READ waitStartValue NOTIFY waitStartChanged)

public:
    enum class RowState { Done, Current, Pending };
    Q_ENUM(RowState)

    static constexpr int waitingWindowSeconds = 360;

    // "%d:%02d" of the seconds rounded half away from zero; negative or not a number is 0:00.
    static QString formatRemainingTime(double seconds);
    static double progress(int phase);
    static RowState rowState(int row, int phase);
    static bool isWaitingPhase(int phase);

    explicit SetupProgressState(QObject *parent = nullptr);

    int phase() const { return m_phase; }
    // A change of phase runs the phase update.
    void setPhase(int phase);
    bool stalled() const { return m_stalled; }
    void setStalled(bool stalled);
    const QDateTime &now() const { return m_now; }
    void setNow(const QDateTime &now);
    const std::optional<QDateTime> &waitStart() const { return m_waitStart; }
    QDateTime waitStartValue() const { return m_waitStart.value_or(QDateTime()); }
    static QStringList rowTitles();

    double progress() const { return progress(m_phase); }
    QVariantList rowStates() const;
    bool showsCountdown() const { return m_waitStart && isWaitingPhase(m_phase); }
    bool showsHint() const { return m_phase == 2; }
    // "Still working… 5:59 left", measured at the last whole second of the schedule since the
    // window started; "" while no countdown shows.
    QString countdownText() const;

    // The view came on screen, or the phase changed: a waiting phase starts a new window now,
    // any other phase ends it.
    Q_INVOKABLE void phaseUpdate();

    // The clock of the waiting window; the system's unless a test sets one.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void phaseChanged();
    void stalledChanged();
    void nowChanged();
    void waitStartChanged();
    void countdownTextChanged();

private:
    int m_phase = 0;
    bool m_stalled = false;
    QDateTime m_now;
    std::optional<QDateTime> m_waitStart;
    std::function<QDateTime()> m_clock = &QDateTime::currentDateTimeUtc;
};
