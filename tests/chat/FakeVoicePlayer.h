#pragma once

#include "chat/VoicePlayer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

// A VoicePlayer that plays nothing: the test moves its position, ends it and fails it. Every call
// it gets is written to a journal that outlives it, as "<bytes> <call>".
class FakeVoicePlayer : public VoicePlayer
{
public:
    FakeVoicePlayer(QString name, double length, std::shared_ptr<QStringList> journal)
        : m_name(std::move(name)), m_journal(std::move(journal)), lengthValue(length)
    {
    }

    void setRate(float newRate) override
    {
        rate = newRate;
        note(QStringLiteral("rate %1").arg(newRate));
    }
    void play() override { playing = true; note(QStringLiteral("play")); }
    void pause() override { playing = false; note(QStringLiteral("pause")); }
    void stop() override { playing = false; note(QStringLiteral("stop")); }
    double currentTime() const override { return time; }
    void setCurrentTime(double seconds) override
    {
        time = seconds;
        note(QStringLiteral("time %1").arg(seconds));
    }
    double length() const override { return lengthValue; }
    bool isPlaying() const override { return playing; }

    // The platform's own doings.
    void endAt(double position) { time = position; playing = false; }
    void report(double position) { time = position; emit positionReported(); }
    void learnLength(double seconds) { lengthValue = seconds; emit lengthChanged(); }
    void fail(const QString &description) { emit failed(description); }

    double time = 0;
    float rate = 0;
    bool playing = false;

private:
    void note(const QString &call) { m_journal->append(m_name + QLatin1Char(' ') + call); }

    QString m_name;
    std::shared_ptr<QStringList> m_journal;
    double lengthValue = 0;
};

// Makes FakeVoicePlayers named after their bytes, with the length set for those bytes (0 unless
// set); bytes "throw" make the factory throw.
class FakeVoicePlayers
{
public:
    QHash<QByteArray, double> lengths;
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    QList<QPointer<FakeVoicePlayer>> made;

    VoicePlayerFactory factory()
    {
        return [this](const QByteArray &data) -> std::unique_ptr<VoicePlayer> {
            if (data == "throw")
                throw std::runtime_error("no audio output");
            auto player = std::make_unique<FakeVoicePlayer>(QString::fromUtf8(data), lengths.value(data), journal);
            made.append(player.get());
            return player;
        };
    }

    FakeVoicePlayer *last() const { return made.isEmpty() ? nullptr : made.last().data(); }
};
