#pragma once

#include "chat/VoicePlayer.h"
#include "platform/VoicePlayback.h"

#include <QTemporaryFile>

#include <memory>

// A VoicePlayer over Qt Multimedia, whose playback lives in the media module (MediaModule).
//
// The bytes are played from an owner-only temporary file in an owner-only folder (the session's
// runtime folder, which is never written to disk, where there is one), removed with the player.
// Played from memory, GStreamer under Qt 6.4 ends playback at once after a speed change now and
// then; from a file it does not.
class QtVoicePlayer : public VoicePlayer
{
    Q_OBJECT

public:
    // Throws an AppError when the file cannot be written or the media module cannot be opened.
    QtVoicePlayer(const QByteArray &data, VoicePlayback::Output output, QObject *parent = nullptr);
    ~QtVoicePlayer() override;

    // Where the temporary files go; created owner-only when missing.
    static QString folder();

    // Players for `output`: the system's default audio output, or silence at the normal pace.
    static VoicePlayerFactory factory(VoicePlayback::Output output = VoicePlayback::Output::SystemDefault);

    void setRate(float rate) override { m_playback->setRate(rate); }
    void play() override { m_playback->play(); }
    void pause() override { m_playback->pause(); }
    void stop() override { m_playback->stop(); }
    double currentTime() const override { return m_playback->currentTime(); }
    void setCurrentTime(double seconds) override { m_playback->setCurrentTime(seconds); }
    double length() const override { return m_playback->length(); }
    bool isPlaying() const override { return m_playback->isPlaying(); }

private:
    // Declared before the playback, so the playback is destroyed first.
    QTemporaryFile m_file;
    std::unique_ptr<VoicePlayback> m_playback;
};
