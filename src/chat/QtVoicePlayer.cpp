#include "chat/QtVoicePlayer.h"

#include "core/AppError.h"
#include "core/AppPaths.h"
#include "core/RuntimeFolder.h"

#include <QMediaDevices>
#include <QUrl>

#include <algorithm>
#include <cmath>

QtVoicePlayer::QtVoicePlayer(const QByteArray &data, const QAudioDevice &output, QObject *parent)
    : VoicePlayer(parent)
    , m_output(output)
{
    const QString directory = folder();
    if (!AppPaths::ensurePrivateDirectory(directory))
        throw AppError::storage(QStringLiteral("Could not create %1").arg(directory));
    // QTemporaryFile creates its file owner-only (0600) and removes it when the player goes.
    m_file.setFileTemplate(directory + QStringLiteral("/voice-XXXXXX.m4a"));
    if (!m_file.open() || m_file.write(data) != data.size() || !m_file.flush())
        throw AppError::storage(QStringLiteral("Could not write %1: %2").arg(m_file.fileName(), m_file.errorString()));
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &QtVoicePlayer::mediaStatusChanged);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, &QtVoicePlayer::errorOccurred);
    connect(&m_player, &QMediaPlayer::durationChanged, this, &VoicePlayer::lengthChanged);
    connect(&m_player, &QMediaPlayer::positionChanged, this, [this] {
        // A seek asked for before the media loaded is where the player will be.
        if (m_loaded && !m_pendingPosition)
            emit positionReported();
    });
    m_player.setSource(QUrl::fromLocalFile(m_file.fileName()));
}

QString QtVoicePlayer::folder()
{
    return RuntimeFolder::path(QStringLiteral("voice-playback"));
}

QtVoicePlayer::~QtVoicePlayer()
{
    m_player.disconnect(this);
    m_player.stop();
}

VoicePlayerFactory QtVoicePlayer::factory()
{
    return [](const QByteArray &data) {
        return std::make_unique<QtVoicePlayer>(data, QMediaDevices::defaultAudioOutput());
    };
}

VoicePlayerFactory QtVoicePlayer::factory(const QAudioDevice &output)
{
    return [output](const QByteArray &data) { return std::make_unique<QtVoicePlayer>(data, output); };
}

void QtVoicePlayer::setRate(float rate)
{
    m_rate = rate;
    applyRate();
}

void QtVoicePlayer::play()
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

void QtVoicePlayer::pause()
{
    m_playWhenLoaded = false;
    if (m_loaded && !m_broken)
        m_player.pause();
}

void QtVoicePlayer::stop()
{
    m_playWhenLoaded = false;
    if (m_loaded && !m_broken)
        m_player.stop();
}

double QtVoicePlayer::currentTime() const
{
    if (m_pendingPosition)
        return double(*m_pendingPosition) / 1000.0;
    return double(m_player.position()) / 1000.0;
}

void QtVoicePlayer::setCurrentTime(double seconds)
{
    const qint64 position = std::llround(std::max(0.0, seconds) * 1000.0);
    if (!m_loaded) {
        // QMediaPlayer seeks only once it knows the media.
        m_pendingPosition = position;
        return;
    }
    m_player.setPosition(position);
}

double QtVoicePlayer::length() const { return double(m_player.duration()) / 1000.0; }

bool QtVoicePlayer::isPlaying() const
{
    if (m_broken)
        return false; // QMediaPlayer may still say it plays
    return m_playWhenLoaded || m_player.playbackState() == QMediaPlayer::PlayingState;
}

void QtVoicePlayer::mediaStatusChanged(QMediaPlayer::MediaStatus status)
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

void QtVoicePlayer::errorOccurred(QMediaPlayer::Error error, const QString &description)
{
    if (error == QMediaPlayer::NoError || m_broken)
        return;
    m_broken = true;
    m_playWhenLoaded = false;
    // Only a player that never loaded failed to be made from its bytes; a later error ends
    // playback, which the controller sees as a stop.
    if (!m_loaded)
        emit failed(description.isEmpty() ? QStringLiteral("The audio could not be decoded.") : description);
}

void QtVoicePlayer::applyRate()
{
    if (m_loaded && !m_broken && m_player.playbackRate() != m_rate)
        m_player.setPlaybackRate(m_rate);
}
