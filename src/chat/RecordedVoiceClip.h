#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// A finished voice recording, as the recorder hands it over: the file still on disk, its bytes,
// its length in seconds, its 48 bar levels (0.08 to 1, or 48 × 0.12 when none were measured) and
// its MIME type. Whoever holds it removes the file with deleteFile() once the note is handed on.
struct RecordedVoiceClip {
    QUrl url;
    QByteArray data;
    double duration = 0;
    QList<float> waveform;
    QString mimeType;

    // Removes the file; a failure to remove is ignored.
    void deleteFile() const;

    bool operator==(const RecordedVoiceClip &other) const = default;
};
