/*
 * Derives everything a busy row shows from one stored time. While running, a timer stores the
 * current UTC time and emits redrawn(); the getters for spinner, phrase and elapsed text then
 * compute from that stored time instead of reading the clock, so they agree within a redraw.
 * Stopping the timer freezes the time they use.
 */
#include "chat/BusyIndicatorState.h"

#include <cmath>

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 referenceEpoch = 978307200;

// Rounds down, not towards zero, so steps stay even before the reference date: -0.5 gives -1,
// where a plain cast would give 0.
qint64 wholePart(double value)
{
    return qint64(std::floor(value));
}

// A C++ remainder keeps the sign of the index, hence the added size: with 10 entries, -1 becomes
// 9, the last one. The list must not be empty and must outlive the returned reference.
const QString &entry(const QStringList &list, qint64 index)
{
    const qint64 size = list.size();
    return list.at(int(((index % size) + size) % size));
}

} // namespace

const QStringList &BusyIndicatorState::spinnerFrames()
{
    static const QStringList frames{QString(QChar(0x280B)), QString(QChar(0x2819)), QString(QChar(0x2839)),
                                    QString(QChar(0x2838)), QString(QChar(0x283C)), QString(QChar(0x2834)),
                                    QString(QChar(0x2826)), QString(QChar(0x2827)), QString(QChar(0x2807)),
                                    QString(QChar(0x280F))};
    return frames;
}

const QStringList &BusyIndicatorState::workingPhrases()
{
    static const QStringList phrases{QStringLiteral("Working"), QStringLiteral("Using tools"),
                                     QStringLiteral("Checking results"), QStringLiteral("Running steps")};
    return phrases;
}

const QStringList &BusyIndicatorState::typingPhrases()
{
    static const QStringList phrases{QStringLiteral("Typing"), QStringLiteral("Drafting"), QStringLiteral("Shaping"),
                                     QStringLiteral("Answering")};
    return phrases;
}

const QStringList &BusyIndicatorState::thinkingPhrases()
{
    static const QStringList phrases{QStringLiteral("Thinking"),  QStringLiteral("Planning"),
                                     QStringLiteral("Tracing"),   QStringLiteral("Checking"),
                                     QStringLiteral("Exploring"), QStringLiteral("Reasoning")};
    return phrases;
}

double BusyIndicatorState::referenceSeconds(const QDateTime &time)
{
    return time.toMSecsSinceEpoch() / 1000.0 - referenceEpoch;
}

QString BusyIndicatorState::spinnerFrame(double referenceTime)
{
    // After 1 s, 12 frames have passed, which is entry 2 of the 10. With ten redraws a second,
    // some frames are skipped.
    return entry(spinnerFrames(), wholePart(referenceTime * 12));
}

QString BusyIndicatorState::phraseFor(const QString &phase, double referenceTime)
{
    const QString lowered = phase.toLower();
    // An empty or unknown phase falls through to the thinking phrases.
    const QStringList &phrases = lowered == QLatin1String("working") ? workingPhrases()
        : lowered == QLatin1String("typing")                         ? typingPhrases()
                                                                     : thinkingPhrases();
    // At 5 s the product is 2.5, so entry 2 is shown: "Tracing" while thinking.
    return entry(phrases, wholePart(referenceTime * 0.5));
}

QString BusyIndicatorState::elapsedSeconds(const QDateTime &start, const QDateTime &now)
{
    // The division drops the fraction, so 1999 ms reads "1s"; a start later than now reads "0s".
    const qint64 milliseconds = start.msecsTo(now);
    return QString::number(milliseconds > 0 ? milliseconds / 1000 : 0) + u's';
}

BusyIndicatorState::BusyIndicatorState(QObject *parent)
    : QObject(parent)
    , m_now(QDateTime::currentDateTimeUtc())
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &BusyIndicatorState::redraw);
}

void BusyIndicatorState::setPhase(const QString &phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
    emit redrawn();
}

QVariant BusyIndicatorState::startTimeValue() const
{
    return m_startTime ? QVariant(*m_startTime) : QVariant();
}

void BusyIndicatorState::setStartTimeValue(const QVariant &time)
{
    const QDateTime value = time.toDateTime();
    // A null from QML, or a value that is no date, clears the start time.
    const std::optional<QDateTime> start = value.isValid() ? std::optional(value) : std::nullopt;
    if (start == m_startTime)
        return;
    m_startTime = start;
    emit startTimeChanged();
    emit redrawn();
}

void BusyIndicatorState::setRunning(bool running)
{
    if (running == isRunning())
        return;
    if (running) {
        // The first timeout comes only after a full interval, so the stored time is refreshed at
        // once; otherwise the row would begin with a stale one.
        redraw();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

QString BusyIndicatorState::spinner() const
{
    return spinnerFrame(referenceSeconds(m_now));
}

QString BusyIndicatorState::phrase() const
{
    return phraseFor(m_phase, referenceSeconds(m_now));
}

QString BusyIndicatorState::elapsedText() const
{
    return m_startTime ? elapsedSeconds(*m_startTime, m_now) : QString();
}

void BusyIndicatorState::redraw()
{
    m_now = QDateTime::currentDateTimeUtc();
    emit redrawn();
}
