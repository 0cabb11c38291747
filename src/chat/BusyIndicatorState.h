#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the busy row of a message list shows while the agent works, redrawn every 0.1 s: a braille
// spinner (12 frames a second), the whole seconds since the work began, and a phrase for the
// phase that moves on every 2 s. Frames and phrases follow the wall clock, so every busy row
// shows the same frame at the same moment.
class BusyIndicatorState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The room's busy phase ("thinking", "working", "typing", any case).
    Q_PROPERTY(QString phase READ phase WRITE setPhase NOTIFY phaseChanged)
    // When the work began (a date), or null when unknown.
    Q_PROPERTY(QVariant startTime READ startTimeValue WRITE setStartTimeValue NOTIFY startTimeChanged)
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(QString spinner READ spinner NOTIFY redrawn)
    Q_PROPERTY(QString phrase READ phrase NOTIFY redrawn)
    // "" while the start is unknown.
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY redrawn)

public:
    static const QStringList &spinnerFrames();
    static const QStringList &workingPhrases();
    static const QStringList &typingPhrases();
    static const QStringList &thinkingPhrases();

    // Seconds since 2001-01-01 00:00:00 UTC.
    static double referenceSeconds(const QDateTime &time);
    static QString spinnerFrame(double referenceTime);
    static QString phraseFor(const QString &phase, double referenceTime);
    // Whole seconds from `start` to `now`, never negative, followed by "s".
    static QString elapsedSeconds(const QDateTime &start, const QDateTime &now);

    explicit BusyIndicatorState(QObject *parent = nullptr);

    const QString &phase() const { return m_phase; }
    void setPhase(const QString &phase);
    QVariant startTimeValue() const;
    void setStartTimeValue(const QVariant &time);
    bool isRunning() const { return m_timer.isActive(); }
    void setRunning(bool running);
    QString spinner() const;
    QString phrase() const;
    QString elapsedText() const;

signals:
    void phaseChanged();
    void startTimeChanged();
    void runningChanged();
    void redrawn();

private:
    void redraw();

    QString m_phase;
    std::optional<QDateTime> m_startTime;
    QDateTime m_now;
    QTimer m_timer;
};
