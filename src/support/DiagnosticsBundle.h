#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The plain diagnostics bundle: one JSON document describing the build, the machine, this process's
// memory, the registrar in use, a few preferences with the names of all of them, and the tail of the
// log file with its secrets masked (LogRedaction). It reads everything itself and changes nothing.
// Collection runs synchronously on the calling thread.
class DiagnosticsBundle
{
public:
    static inline const QString schema = QStringLiteral("kestrel9-diag-inapp/1");
    // The most of the log file a bundle carries.
    static constexpr qint64 logTailBytes = 2'000'000;
    static inline const QString notFoundSource = QStringLiteral("<not found>");
    // The content of a tail that is not UTF-8 text.
    static inline const QString binaryContent = QStringLiteral("<binary>");

    // The whole bundle as UTF-8 JSON, indented, the keys of every object in ascending order (app,
    // log, memory, meta, network, preferences, system). The log is read first, before anything
    // else is gathered. Throws AppError::encode("diagnostic bundle JSON") when it cannot be written.
    static QByteArray collect(const QString &sessionId);

    // The tail of the log file AppLog writes (never its rotated ".1" file), once every line logged
    // so far has reached it: {"source": path, "size_bytes": the whole file's size, "content": the
    // masked tail}. A longer file is cut to its last logTailBytes bytes and the cut moved on to the
    // next line start, so it never lands inside a character; content that is still no valid UTF-8
    // reads binaryContent. Without a readable file: {"source": notFoundSource, "checked_paths": [the
    // path tried]} (an empty list when there is no home to keep logs in).
    static QJsonObject readLogTail();

    // Nine texts from the bundle information, each empty when absent or not text.
    static QJsonObject collectAppInfo();

    // Three preferences nobody writes any longer (their values as text, each only when set), and
    // "__all_keys__": every stored preference key, sorted.
    static QJsonObject collectPreferences();

    // {"registrar_url": the registrar base address of the current environment}.
    static QJsonObject collectNetworkInfo();

    DiagnosticsBundle() = delete;
};
