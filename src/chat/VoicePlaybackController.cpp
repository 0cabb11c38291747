/*
 * Keeps one voice message's player and the values shown for it in step. load() gets a player from
 * the factory, the play, pause, seek and speed calls drive it, and a timer and the player's own
 * signals refresh the position. During playback that position is computed from an anchor, a
 * position paired with a clock reading, which followFrom() sets. Whatever starts or moves playback
 * or changes its speed therefore has to set a new anchor. Playing flag, position and length change
 * only through setters that emit when the value differs.
 */
#include "chat/VoicePlaybackController.h"

#include "chat/QtVoicePlayer.h"
#include "core/AppError.h"
#include "core/MonotonicClock.h"
#include "telemetry/NonFatalReporter.h"


#include <algorithm>
#include <cmath>

namespace {

constexpr const char *playerInitSite = "VoiceNotes.player.init";

// The comparison is strict: a hint of exactly 0.05 s is no length, and neither is a missing or NaN
// one.
bool isLength(std::optional<double> hint)
{
    return hint && *hint > VoicePlaybackController::minimumHintedLength;
}

} // namespace

VoicePlaybackController::VoicePlaybackController(QObject *parent)
    : VoicePlaybackController(QtVoicePlayer::factory(), parent)
{
}

VoicePlaybackController::VoicePlaybackController(VoicePlayerFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
    , m_clock(monotonicMilliseconds)
{
    m_progressTask.setInterval(progressIntervalMs);
    // Qt's default coarse timers may fire about 5 percent off the interval; the precise type keeps
    // the steps even.
    m_progressTask.setTimerType(Qt::PreciseTimer);
    connect(&m_progressTask, &QTimer::timeout, this, &VoicePlaybackController::progressTick);
}

VoicePlaybackController::~VoicePlaybackController()
{
    m_progressTask.stop();
    if (m_player) {
        // Disconnected first, because stopping may make the player emit, and no handler should run
        // on an object being destroyed.
        m_player->disconnect(this);
        m_player->stop();
    }
}

void VoicePlaybackController::load(const QString &key, const QByteArray &data, std::optional<double> durationHint)
{
    if (m_sourceKey == key)
        return;
    stop();
    // The old player goes whatever happens next: its bytes are not the new source's.
    if (m_player) {
        m_player->disconnect(this);
        m_player.reset();
    }
    // Stays empty until a player is in place, so loading the same key again after a failure makes
    // a new attempt.
    m_sourceKey.reset();
    // Stored before the player is made, because shownLength() and a later playerFailed() read it.
    m_durationHint = durationHint;

    std::unique_ptr<VoicePlayer> player;
    try {
        player = m_factory(data);
        if (!player)
            throw AppError::unexpected(AppError::Underlying{QStringLiteral("VoicePlayer"), QStringLiteral("no player")});
    } catch (...) {
        captureNonFatal(std::current_exception(), playerInitSite);
        setDuration(isLength(durationHint) ? *durationHint : 0);
        setCurrentTime(0);
        return;
    }

    VoicePlayer *raw = player.get();
    // Each handler passes on the player it was connected for, so a signal from one that is no
    // longer current can be told apart and ignored.
    connect(raw, &VoicePlayer::failed, this, [this, raw](const QString &description) { playerFailed(raw, description); });
    connect(raw, &VoicePlayer::lengthChanged, this, [this, raw] { playerLengthChanged(raw); });
    connect(raw, &VoicePlayer::positionReported, this, [this, raw] { playerPositionReported(raw); });
    // The chosen speed outlives a load, so a new player has to be given it.
    raw->setRate(rawValue(m_rate));
    m_player = std::move(player);
    m_sourceKey = key;
    // Without a usable hint this may be 0 until the player reports its length.
    setDuration(shownLength());
    setCurrentTime(0);
}

void VoicePlaybackController::togglePlayPause()
{
    if (!m_player)
        return;
    if (m_isPlaying) {
        pause();
        return;
    }
    m_player->setRate(rawValue(m_rate));
    m_player->play();
    // From where it was left: the position shown is where the player was last known to be.
    followFrom(m_currentTime);
    setPlaying(true);
    startProgressTask();
}

void VoicePlaybackController::pause()
{
    // Read from the clock now, since the last tick may be some 33 ms old. The stored position is
    // also where the next play starts following from.
    if (m_isPlaying)
        setCurrentTime(followedPosition());
    if (m_player)
        m_player->pause();
    setPlaying(false);
    cancelProgressTask();
}

void VoicePlaybackController::stop()
{
    if (m_player) {
        m_player->stop();
        m_player->setCurrentTime(0);
    }
    setPlaying(false);
    setCurrentTime(0);
    cancelProgressTask();
}

void VoicePlaybackController::seek(double progress)
{
    if (!m_player)
        return;
    // NaN counts as the start, like any value at or below 0.
    const double clamped = progress > 0 ? std::min(progress, 1.0) : 0.0;
    // A progress of 0.25 in a 12 s note goes to 3 s. While the length is 0, every seek goes to the
    // start.
    const double time = clamped * m_duration;
    m_player->setCurrentTime(time);
    followFrom(time);
    setCurrentTime(time);
}

void VoicePlaybackController::cycleRate() { setRate(nextVoicePlaybackRate(m_rate)); }

double VoicePlaybackController::progress() const
{
    if (!(m_duration > 0))
        return 0;
    // The position can pass an announced length that is too short: 10.1 s of an announced 10 s
    // shows as 1.
    return std::clamp(m_currentTime / m_duration, 0.0, 1.0);
}

void VoicePlaybackController::setRate(VoicePlaybackRate rate)
{
    const bool changed = rate != m_rate;
    // What was played at the old speed stays played.
    if (m_isPlaying)
        followFrom(followedPosition());
    // Changed only after the anchor has moved, because followedPosition() multiplies by this
    // speed. After 4 s at 1x and 1 s at 2x the position is 6 s; with the old anchor it would jump
    // to 10 s.
    m_rate = rate;
    if (m_player)
        m_player->setRate(rawValue(rate));
    if (changed)
        emit rateChanged();
}

void VoicePlaybackController::playerFailed(VoicePlayer *player, const QString &description)
{
    if (player != m_player.get())
        return;
    captureNonFatal(AppError::decode(description), playerInitSite);
    // Deleted once the platform has finished telling us: it may be inside its own signal now.
    VoicePlayer *failed = m_player.release();
    failed->disconnect(this);
    failed->deleteLater();
    m_sourceKey.reset();
    cancelProgressTask();
    setPlaying(false);
    // With the player gone, the announced length is the only one left to show.
    setDuration(isLength(m_durationHint) ? *m_durationHint : 0);
    setCurrentTime(0);
}

void VoicePlaybackController::playerLengthChanged(VoicePlayer *player)
{
    if (player == m_player.get())
        setDuration(shownLength());
}

void VoicePlaybackController::playerPositionReported(VoicePlayer *player)
{
    if (player != m_player.get())
        return;
    // A negative report counts as the start. The anchor moves along with the shown position, or
    // the next tick would undo the correction.
    const double reported = std::max(0.0, player->currentTime());
    followFrom(reported);
    setCurrentTime(reported);
}

void VoicePlaybackController::followFrom(double seconds)
{
    m_followedFrom = seconds;
    m_followedSince = m_clock();
}

double VoicePlaybackController::followedPosition() const
{
    // A clock reading earlier than the anchor counts as no time passed. From 3 s, 2000 ms at 1.5x
    // lead to 6 s.
    const double elapsed = double(std::max<qint64>(0, m_clock() - m_followedSince)) / 1000.0;
    const double position = m_followedFrom + elapsed * double(rawValue(m_rate));
    // The player's own length when it knows one: the announced length may be a little short.
    const double length = m_player && m_player->length() > 0 ? m_player->length() : m_duration;
    // The limit is never below the anchor, so a player that reported 10.3 s of a 10 s length is
    // not pulled back. Without a length there is no limit.
    return length > 0 ? std::min(position, std::max(length, m_followedFrom)) : position;
}

double VoicePlaybackController::shownLength() const
{
    if (isLength(m_durationHint))
        return *m_durationHint;
    const double length = m_player ? m_player->length() : 0;
    return length > 0 ? length : 0;
}

void VoicePlaybackController::startProgressTask()
{
    cancelProgressTask();
    m_progressTask.start();
}

void VoicePlaybackController::cancelProgressTask() { m_progressTask.stop(); }

void VoicePlaybackController::progressTick()
{
    if (!m_player) {
        cancelProgressTask();
        return;
    }
    // The player's own state is asked, not m_isPlaying, which stays true until this tick notices
    // that playback has ended.
    if (m_player->isPlaying()) {
        setCurrentTime(followedPosition());
        return;
    }
    // Stopped by itself (the end of the audio, or the platform stopping it): where it says it is.
    const double time = m_player->currentTime();
    setCurrentTime(time);
    setPlaying(false);
    const double length = m_player->length();
    // Stopping at 9.97 s of 10 s shows 10 s, while stopping at 9.9 s stays at 9.9 s.
    if (std::abs(time - length) < endTolerance)
        setCurrentTime(length);
    cancelProgressTask();
}

void VoicePlaybackController::setPlaying(bool playing)
{
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    emit isPlayingChanged();
}

void VoicePlaybackController::setCurrentTime(double seconds)
{
    if (seconds == m_currentTime)
        return;
    // Progress is compared separately because it can stay the same while the time changes, as it
    // does without a length or past the end.
    const double before = progress();
    m_currentTime = seconds;
    emit currentTimeChanged();
    if (progress() != before)
        emit progressChanged();
}

void VoicePlaybackController::setDuration(double seconds)
{
    if (seconds == m_duration)
        return;
    // A new length moves the progress of an unmoved position: 3 s is 0.5 of 6 s but 0.25 of 12 s.
    const double before = progress();
    m_duration = seconds;
    emit durationChanged();
    if (progress() != before)
        emit progressChanged();
}
