/*
 * Plays a voice note by writing its bytes to a temporary file and giving the file's name to a
 * playback object from the media module. The constructor does all the setup and throws an AppError
 * if a step fails, so a constructed player has its file written. Playback events come back as this
 * object's signals.
 */
#include "chat/QtVoicePlayer.h"

#include "core/AppError.h"
#include "core/AppPaths.h"
#include "core/RuntimeFolder.h"
#include "platform/MediaModule.h"

QtVoicePlayer::QtVoicePlayer(const QByteArray &data, VoicePlayback::Output output, QObject *parent)
    : VoicePlayer(parent)
{
    QString error;
    const MediaEntries *media = MediaModule::entries(&error);
    if (!media)
        throw AppError::invalidConfiguration(QStringLiteral("Voice notes cannot play: ") + error);
    const QString directory = folder();
    if (!AppPaths::ensurePrivateDirectory(directory))
        throw AppError::storage(QStringLiteral("Could not create %1").arg(directory));
    // QTemporaryFile creates its file owner-only (0600) and removes it when the player goes.
    m_file.setFileTemplate(directory + QStringLiteral("/voice-XXXXXX.m4a"));
    // The flush matters because playback gets only the file name, and bytes still in this object's
    // buffer would be missing from the file. A short write counts as a failure too.
    if (!m_file.open() || m_file.write(data) != data.size() || !m_file.flush())
        throw AppError::storage(QStringLiteral("Could not write %1: %2").arg(m_file.fileName(), m_file.errorString()));
    VoicePlayback::Events events;
    events.failed = [this](const QString &description) { emit failed(description); };
    events.lengthChanged = [this] { emit lengthChanged(); };
    events.positionReported = [this] { emit positionReported(); };
    m_playback.reset(media->newVoicePlayback(m_file.fileName(), output, std::move(events)));
}

QtVoicePlayer::~QtVoicePlayer() = default;

QString QtVoicePlayer::folder()
{
    return RuntimeFolder::path(QStringLiteral("voice-playback"));
}

VoicePlayerFactory QtVoicePlayer::factory(VoicePlayback::Output output)
{
    // The output choice is copied into the function, while errors from the constructor reach
    // whoever calls it.
    return [output](const QByteArray &data) { return std::make_unique<QtVoicePlayer>(data, output); };
}
