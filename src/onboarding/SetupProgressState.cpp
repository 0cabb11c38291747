/*
 * Derives what a setup progress view shows from the phase, the stall flag and two times, the
 * waiting window's start and the present. A new phase goes through phaseUpdate(), which starts or
 * ends the window; setNow() then moves the countdown, whose text is worked out on each read.
 */
#include "onboarding/SetupProgressState.h"

#include <cmath>

QString SetupProgressState::formatRemainingTime(double seconds)
{
    // The negated comparison also catches NaN, which compares false with everything.
    if (!(seconds > 0))
        seconds = 0;
    const auto whole = static_cast<qint64>(std::round(seconds));
    // 359.5 rounds to 360 and gives 6:00; 65 gives 1:05.
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

double SetupProgressState::progress(int phase)
{
    return phase * 0.25;
}

SetupProgressState::RowState SetupProgressState::rowState(int row, int phase)
{
    // In phase 2, rows 0 and 1 are Done, row 2 is Current and row 3 Pending; phase 4 makes all
    // four Done.
    if (row < phase)
        return RowState::Done;
    return row == phase ? RowState::Current : RowState::Pending;
}

bool SetupProgressState::isWaitingPhase(int phase)
{
    return phase == 2 || phase == 3;
}

SetupProgressState::SetupProgressState(QObject *parent) : QObject(parent) {}

QStringList SetupProgressState::rowTitles()
{
    return {QStringLiteral("Connecting"), QStringLiteral("Syncing"), QStringLiteral("Waiting for your plugin"),
            QStringLiteral("Joining your workspace")};
}

QVariantList SetupProgressState::rowStates() const
{
    QVariantList states;
    for (int row = 0; row < rowTitles().size(); ++row)
        states.append(int(rowState(row, m_phase)));
    return states;
}

void SetupProgressState::setPhase(int phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
    phaseUpdate();
}

void SetupProgressState::setStalled(bool stalled)
{
    if (stalled == m_stalled)
        return;
    m_stalled = stalled;
    emit stalledChanged();
}

void SetupProgressState::setNow(const QDateTime &now)
{
    if (now == m_now)
        return;
    m_now = now;
    emit nowChanged();
    emit countdownTextChanged();
}

QString SetupProgressState::countdownText() const
{
    if (!showsCountdown())
        return {};
    // The schedule fires each whole second from the window's start; the line shows its last entry.
    const double sinceStart = m_waitStart->msecsTo(m_now) / 1000.0;
    // 1.9 s after the start the entry is 1, which gives 5:59. A time before the start is not
    // floored: -0.4 s gives 360.4, shown as 6:00, where flooring would show 6:01.
    const double entry = sinceStart >= 0 ? std::floor(sinceStart) : sinceStart;
    return QStringLiteral("Still working… ") + formatRemainingTime(waitingWindowSeconds - entry) + QStringLiteral(" left");
}

void SetupProgressState::phaseUpdate()
{
    if (isWaitingPhase(m_phase)) {
        // Going from phase 2 to 3 also comes here, so the countdown starts over at 6:00.
        m_waitStart = m_clock();
        m_now = *m_waitStart;
        emit nowChanged();
    } else {
        m_waitStart.reset();
    }
    emit waitStartChanged();
    emit countdownTextChanged();
}
