#include "media/QtMediaVoicePlayback.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

QtMediaVoicePlayback::QtMediaVoicePlayback(const QString &path, Output output, Events events)
    : m_events(std::move(events))
    // A null device plays silently at the normal pace.
    , m_output(output == Output::Silent ? QAudioDevice() : QMediaDevices::defaultAudioOutput())
{
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &QtMediaVoicePlayback::mediaStatusChanged);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, &QtMediaVoicePlayback::errorOccurred);
    connect(&m_player, &QMediaPlayer::durationChanged, this, [this] { m_events.lengthChanged(); });
    connect(&m_player, &QMediaPlayer::positionChanged, this, [this] {
        // A seek asked for before the media loaded is where the player will be.
        if (m_loaded && !m_pendingPosition)
            m_events.positionReported();
    });
    m_player.setSource(QUrl::fromLocalFile(path));
}

QtMediaVoicePlayback::~QtMediaVoicePlayback()
{
    m_player.disconnect(this);
    m_player.stop();
}

void QtMediaVoicePlayback::setRate(float rate)
{
    m_rate = rate;
    applyRate();
}

void QtMediaVoicePlayback::play()
{
    if (m_broken)
        return;
    if (!m_loaded) {
        m_playWhenLoaded = true;
        return;
    }
    // While still paused: a rate change just after the start could end playback at once.
    applyRate();
    m_player.play();
}

void QtMediaVoicePlayback::pause()
{
    m_playWhenLoaded = false;
    if (m_loaded && !m_broken)
        m_player.pause();
}

void QtMediaVoicePlayback::stop()
{
    m_playWhenLoaded = false;
    if (m_loaded && !m_broken)
        m_player.stop();
}

double QtMediaVoicePlayback::currentTime() const
{
    if (m_pendingPosition)
        return double(*m_pendingPosition) / 1000.0;
    return double(m_player.position()) / 1000.0;
}

void QtMediaVoicePlayback::setCurrentTime(double seconds)
{
    const qint64 position = std::llround(std::max(0.0, seconds) * 1000.0);
    if (!m_loaded) {
        // QMediaPlayer seeks only once it knows the media.
        m_pendingPosition = position;
        return;
    }
    m_player.setPosition(position);
}

double QtMediaVoicePlayback::length() const { return double(m_player.duration()) / 1000.0; }

bool QtMediaVoicePlayback::isPlaying() const
{
    if (m_broken)
        return false; // QMediaPlayer may still say it plays
    return m_playWhenLoaded || m_player.playbackState() == QMediaPlayer::PlayingState;
}

void QtMediaVoicePlayback::mediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::InvalidMedia) {
        errorOccurred(QMediaPlayer::FormatError, m_player.errorString());
        return;
    }
    if (status != QMediaPlayer::LoadedMedia || m_loaded)
        return;
    // Prerolled and paused: the moment to seek and set the rate.
    m_loaded = true;
    if (m_pendingPosition)
        m_player.setPosition(*std::exchange(m_pendingPosition, std::nullopt));
    applyRate();
    if (std::exchange(m_playWhenLoaded, false))
        m_player.play();
}

void QtMediaVoicePlayback::errorOccurred(QMediaPlayer::Error error, const QString &description)
{
    if (error == QMediaPlayer::NoError || m_broken)
        return;
    m_broken = true;
    m_playWhenLoaded = false;
    // Only a player that never loaded failed to be made from its bytes; a later error ends
    // playback, which the controller sees as a stop.
    if (!m_loaded)
        m_events.failed(description.isEmpty() ? QStringLiteral("The audio could not be decoded.") : description);
}

void QtMediaVoicePlayback::applyRate()
{
    if (m_loaded && !m_broken && m_player.playbackRate() != m_rate)
        m_player.setPlaybackRate(m_rate);
}
