/*
 * Gathers the parts of a diagnostics report and writes them as one JSON document. The log takes
 * the longest path: pending lines are flushed, the end of the file is cut at a line start, decoded
 * as strict UTF-8 and then masked. A log that cannot be read does not stop the report; a
 * placeholder naming the path takes its place. The helpers share no state, and collect puts their
 * objects together.
 */
#include "support/DiagnosticsBundle.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "core/Text.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/UserDefaults.h"
#include "support/LogRedaction.h"
#include "support/SystemFacts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace {

struct Tail {
    // Size of the whole file, larger than bytes.size() once the file has been cut.
    qint64 fileSize = 0;
    QByteArray bytes;
};

// The bytes to show of a file of `size` bytes: all of a short file; of a longer one, what follows
// the first line end at or after the cut, read together with the byte before the cut so that a cut
// falling exactly on a line start keeps that line. A last line longer than the whole tail starts at
// its first whole character instead.
std::optional<Tail> readTail(QFile &file)
{
    // Taken once, and the reads below are bounded by it, so lines appended meanwhile do not change
    // the cut.
    const qint64 size = file.size();
    if (size <= DiagnosticsBundle::logTailBytes) {
        // An empty file passes with 0 bytes and counts as found; only a short or failed read gives
        // nullopt.
        QByteArray bytes = file.read(size);
        if (bytes.size() != size)
            return std::nullopt;
        return Tail{size, std::move(bytes)};
    }
    // For a file of 2,500,000 bytes the cut is 500,000, so reading starts at 499,999 and takes
    // 2,000,001 bytes. The cut is at least 1 in this branch, which keeps cut - 1 from going
    // negative.
    const qint64 cut = size - DiagnosticsBundle::logTailBytes;
    if (!file.seek(cut - 1))
        return std::nullopt;
    const QByteArray withPrevious = file.read(DiagnosticsBundle::logTailBytes + 1);
    if (withPrevious.size() != DiagnosticsBundle::logTailBytes + 1)
        return std::nullopt;
    // A line end at index 0 is the byte before the cut, so all 2,000,000 tail bytes stay. One at
    // index 40 means the first 40 tail bytes belong to a broken line and are dropped.
    if (const qsizetype lineEnd = withPrevious.indexOf('\n'); lineEnd >= 0)
        return Tail{size, withPrevious.mid(lineEnd + 1)};
    // Index 0 lies before the cut and is not part of the tail. If the cut splits "é" (C3 A9),
    // index 0 holds C3 and index 1 holds A9, which matches the continuation pattern, so the text
    // starts at index 2.
    qsizetype start = 1;
    while (start < withPrevious.size() && (quint8(withPrevious[start]) & 0xC0) == 0x80)
        ++start; // a continuation byte of a character cut in half
    return Tail{size, withPrevious.mid(start)};
}

// Renders a stored value by its type: true as "1", a list of en and de as "(en, de)", and the rest
// through QVariant's own conversion, which gives an empty text for types that have none.
QString describePreference(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool:
        return stored.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QStringList:
        return QLatin1Char('(') + stored.toStringList().join(QStringLiteral(", ")) + QLatin1Char(')');
    default:
        return stored.toString();
    }
}

} // namespace

QByteArray DiagnosticsBundle::collect(const QString &sessionId)
{
    const QJsonObject log = readLogTail();
    const QJsonObject meta{
        {QStringLiteral("schema"), schema},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("collected_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    const QJsonObject app = collectAppInfo();
    const QJsonObject system = SystemFacts::collectSystemInfo();
    const QJsonObject memory = SystemFacts::collectMemoryInfo();
    const QJsonObject network = collectNetworkInfo();
    const QJsonObject preferences = collectPreferences();

    // A QJsonObject keeps its keys sorted, so the document comes out in ascending key order.
    const QByteArray json = QJsonDocument(QJsonObject{
                                              {QStringLiteral("app"), app},
                                              {QStringLiteral("log"), log},
                                              {QStringLiteral("memory"), memory},
                                              {QStringLiteral("meta"), meta},
                                              {QStringLiteral("network"), network},
                                              {QStringLiteral("preferences"), preferences},
                                              {QStringLiteral("system"), system},
                                          })
                                .toJson(QJsonDocument::Indented);
    // Even an empty object serialises to a pair of braces, so no bytes at all means the writing
    // failed.
    if (json.isEmpty())
        throw AppError::encode(QStringLiteral("diagnostic bundle JSON"));
    return json;
}

QJsonObject DiagnosticsBundle::readLogTail()
{
    // Lines still queued for the file belong in the report: they may describe what went wrong.
    AppLog::waitForPendingWrites();
    const QString path = AppLog::logFilePath();
    const QStringList candidates = path.isEmpty() ? QStringList() : QStringList{path};
    // The list holds one path or none. Not a regular file, not openable and not fully readable all
    // end the same way, in the not-found object below.
    for (const QString &candidate : candidates) {
        if (!QFileInfo(candidate).isFile())
            continue;
        QFile file(candidate);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<Tail> tail = readTail(file);
        if (!tail)
            continue;
        // One invalid byte is enough for no text. Masking works on decoded text, so bytes that
        // cannot be decoded are replaced by binaryContent instead of being sent unmasked.
        const std::optional<QString> text = Text::fromStrictUtf8(tail->bytes);
        return QJsonObject{
            {QStringLiteral("source"), candidate},
            {QStringLiteral("size_bytes"), tail->fileSize},
            {QStringLiteral("content"), text ? LogRedaction::redactLog(*text) : binaryContent},
        };
    }
    return QJsonObject{
        {QStringLiteral("source"), notFoundSource},
        {QStringLiteral("checked_paths"), QJsonArray::fromStringList(candidates)},
    };
}

QJsonObject DiagnosticsBundle::collectAppInfo()
{
    // A missing entry becomes an empty text, so the keys below are present in every report.
    const auto text = [](const QString &key) { return BundleInfo::string(key).value_or(QString()); };
    return QJsonObject{
        {QStringLiteral("bundle_id"), text(BundleInfo::identifierKey)},
        {QStringLiteral("version"), text(BundleInfo::shortVersionKey)},
        {QStringLiteral("build"), text(BundleInfo::buildNumberKey)},
        {QStringLiteral("executable"), text(QStringLiteral("CFBundleExecutable"))},
        {QStringLiteral("display_name"), text(QStringLiteral("CFBundleDisplayName"))},
        {QStringLiteral("telemetry_distribution_channel"), text(BundleInfo::releaseChannelKey)},
        {QStringLiteral("minimum_system_version"), text(QStringLiteral("LSMinimumSystemVersion"))},
        {QStringLiteral("sdk_name"), text(QStringLiteral("DTSDKName"))},
        {QStringLiteral("xcode_build"), text(QStringLiteral("DTXcodeBuild"))},
    };
}

QJsonObject DiagnosticsBundle::collectPreferences()
{
    static const QStringList reported{
        QStringLiteral("kestrel9.actionButtonMode"),
        QStringLiteral("kestrel9.telemetryCollectionEnabled"),
        QStringLiteral("kestrel9.legalConsentAcceptedVersion"),
    };
    UserDefaults &defaults = UserDefaults::standard();
    QJsonObject preferences;
    for (const QString &key : reported) {
        // An unset preference is left out, which keeps it distinct from a stored false, reported
        // as "0".
        if (defaults.contains(key))
            preferences.insert(key, describePreference(defaults.value(key)));
    }
    // Names only; values are given just for the keys in `reported`. Sorting makes two reports easy
    // to compare.
    QStringList keys = defaults.keysWithPrefix(QString());
    keys.sort();
    preferences.insert(QStringLiteral("__all_keys__"), QJsonArray::fromStringList(keys));
    return preferences;
}

QJsonObject DiagnosticsBundle::collectNetworkInfo()
{
    return QJsonObject{{QStringLiteral("registrar_url"), MatrixEnvironment::registrarBaseURL()}};
}
