#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// What a chat view offers the launch actions it carries out (LaunchActionRunner): its composer, its
// voice recorder and its error line. The runner writes the log lines and records the analytics;
// the target only changes the view's state. Main thread only.
class LaunchActionTarget
{
public:
    virtual ~LaunchActionTarget();

    // Whether a session is active: a recording with none would have no bar and no stop button.
    virtual bool hasActiveRoom() const = 0;
    // Whether the view's recorder is recording now.
    virtual bool isRecording() const = 0;
    // Empties the composer (unsent text is discarded) and gives it the keyboard focus.
    virtual void focusComposer() = 0;
    // Marks `source` ("launch_action") as the recording's source, empties the composer, takes the
    // keyboard focus from it and clears the error line, then waits for the recorder's start (no
    // pause before it). Gives the failure's user-facing text, or none when recording began.
    // Records no analytics.
    virtual QCoro::Task<std::optional<QString>> startRecording(QString source) = 0;
    // Shows `message` in the view's error line.
    virtual void showError(const QString &message) = 0;
};
