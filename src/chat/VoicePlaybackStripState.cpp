/*
 * Combines the bound inputs, the player and an optional drag position into what the strip
 * displays. Setters store and signal only a real change; a new key and shown() both end in load(),
 * which hands key, bytes and length to the player together. While m_scrubProgress is set, it takes
 * the place of the player's progress and time. Presses, taps and drag ends reach the player
 * through zero timers, so the player acts only after control has returned to the event loop.
 */
#include "chat/VoicePlaybackStripState.h"

#include "chat/PlaybackTime.h"
#include "chat/QtVoicePlayer.h"
#include "chat/VoiceWaveformGeometry.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

VoicePlaybackStripState::VoicePlaybackStripState(QObject *parent)
    : VoicePlaybackStripState(QtVoicePlayer::factory(), parent)
{
}

VoicePlaybackStripState::VoicePlaybackStripState(VoicePlayerFactory factory, QObject *parent)
    : QObject(parent)
    , m_player(std::move(factory))
{
    // The derived display properties share displayChanged as their notifier, so each of these
    // player signals has to lead there or the strip would show stale values.
    for (auto signal : {&VoicePlaybackController::isPlayingChanged, &VoicePlaybackController::currentTimeChanged,
                        &VoicePlaybackController::durationChanged, &VoicePlaybackController::progressChanged,
                        &VoicePlaybackController::rateChanged})
        connect(&m_player, signal, this, &VoicePlaybackStripState::displayChanged);
}

void VoicePlaybackStripState::setSourceKey(const QString &key)
{
    if (key == m_sourceKey)
        return;
    m_sourceKey = key;
    emit sourceKeyChanged();
    // Before the first shown() there is nothing to do, since shown() loads by itself. With a load
    // pending no second timer is needed, because load() reads the members when it runs: keys A and
    // then B in one turn give a single load, of B.
    if (!m_shown || m_loadPending)
        return;
    m_loadPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before load(), so a key change made while loading can post a load of its own.
        m_loadPending = false;
        load();
    });
}

void VoicePlaybackStripState::setAudioData(const QByteArray &data)
{
    if (data == m_audioData)
        return;
    // Only stored: bytes that change while the key stays the same reach the player at the next
    // load().
    m_audioData = data;
    emit audioDataChanged();
}

void VoicePlaybackStripState::setDuration(std::optional<double> seconds)
{
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    emit durationChanged();
    emit displayChanged();
}

QVariant VoicePlaybackStripState::durationValue() const
{
    return m_duration ? QVariant(*m_duration) : QVariant();
}

void VoicePlaybackStripState::setDurationValue(const QVariant &value)
{
    bool isNumber = false;
    const double seconds = value.toDouble(&isNumber);
    // Null, undefined and text that is not a number all mean no length; the text "12.5" counts as
    // 12.5.
    setDuration(value.isValid() && !value.isNull() && isNumber ? std::optional(seconds) : std::nullopt);
}

void VoicePlaybackStripState::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    emit compactChanged();
    // The time text has another form in each mode, so it has to be read again too.
    emit displayChanged();
}

VoiceStripMetrics VoicePlaybackStripState::metrics() const
{
    return m_compact ? VoiceStripMetrics::compact() : VoiceStripMetrics::regular();
}

double VoicePlaybackStripState::totalLength() const
{
    // A NaN length fails this comparison as well and gives way to the player's.
    if (m_duration && *m_duration > VoicePlaybackController::minimumHintedLength)
        return *m_duration;
    return m_player.duration();
}

double VoicePlaybackStripState::displayedProgress() const
{
    return m_scrubProgress ? *m_scrubProgress : m_player.progress();
}

double VoicePlaybackStripState::displayedTime() const
{
    // Dragging to 0.25 of a 40 s note shows 10 s, whatever the player's own position is.
    return m_scrubProgress ? *m_scrubProgress * totalLength() : m_player.currentTime();
}

QString VoicePlaybackStripState::timeText() const
{
    if (!m_compact)
        return formatPlaybackTime(displayedTime()) + QStringLiteral(" / ") + formatPlaybackTime(totalLength());
    // An idle strip at the start shows the length; one that has moved shows the position.
    const double time = std::max(0.0, displayedTime());
    // Paused at 0.03 s in a 12 s note this gives the 12 s length; paused at 3 s it gives 3 s.
    return formatPlaybackTime(m_player.isPlaying() || time > 0.05 ? time : totalLength());
}

QString VoicePlaybackStripState::playSymbol() const
{
    return m_player.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

void VoicePlaybackStripState::shown()
{
    m_shown = true;
    load();
}

void VoicePlaybackStripState::pressSpeedChip()
{
    // With `this` as the timer's context, the call is dropped if the strip state is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { m_player.cycleRate(); });
}

void VoicePlaybackStripState::pressPlayButton()
{
    QTimer::singleShot(0, this, [this] { m_player.togglePlayPause(); });
}

void VoicePlaybackStripState::scrub(double x, double width)
{
    setScrubProgress(VoiceWaveformGeometry::fractionAt(x, width));
}

void VoicePlaybackStripState::endScrub(double x, double width)
{
    // The posted seek carries its own copy of the fraction, so clearing the drag position next
    // does not lose it.
    seekOnNextTurn(VoiceWaveformGeometry::fractionAt(x, width));
    setScrubProgress(std::nullopt);
}

void VoicePlaybackStripState::cancelScrub() { setScrubProgress(std::nullopt); }

void VoicePlaybackStripState::tap(double x, double width)
{
    seekOnNextTurn(VoiceWaveformGeometry::fractionAt(x, width));
}

void VoicePlaybackStripState::setScrubProgress(std::optional<double> progress)
{
    if (progress == m_scrubProgress)
        return;
    m_scrubProgress = progress;
    emit displayChanged();
}

void VoicePlaybackStripState::seekOnNextTurn(double fraction)
{
    QTimer::singleShot(0, this, [this, fraction] { m_player.seek(fraction); });
}

void VoicePlaybackStripState::load()
{
    m_player.load(m_sourceKey, m_audioData, m_duration);
}
