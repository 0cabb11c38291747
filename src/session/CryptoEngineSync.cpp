// The sync intake of CryptoEngine: the encryption part of every sync frame goes to the engine in
// one call, so that room keys arrive, device lists are refreshed and keys are replenished.

#include "session/CryptoEngine.h"

#include "core/AppLog.h"
#include "core/Text.h"
#include "session/CryptoEventSummary.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject countsObject(const QMap<QString, qint32> &counts)
{
    QJsonObject object;
    for (auto count = counts.begin(); count != counts.end(); ++count)
        object.insert(count.key(), count.value());
    return object;
}

// The engine's arguments beside the to-device events. Fallback key types that the frame did not
// report stay absent (null): an empty list would tell the engine that its fallback key was used.
// An algorithm missing from the counts keeps its previous count in the engine; a gateway leaves
// counts out when nothing changed, and reading that as zero would make the engine upload fresh
// keys on every such frame.
QByteArray changesJson(const GatewaySync &sync, const QByteArray &decryptionSettings)
{
    QJsonObject changes{
        {QStringLiteral("changed"), QJsonArray::fromStringList(sync.deviceLists.changed)},
        {QStringLiteral("left"), QJsonArray::fromStringList(sync.deviceLists.left)},
        {QStringLiteral("one_time_key_counts"), countsObject(sync.oneTimeKeyCounts)},
        {QStringLiteral("unused_fallback_key_types"),
         sync.unusedFallbackKeyTypes ? QJsonValue(QJsonArray::fromStringList(*sync.unusedFallbackKeyTypes))
                                     : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("next_batch_token"), sync.pos.value_or(QString())},
        {QStringLiteral("decryption"), QJsonDocument::fromJson(decryptionSettings).object()},
    };
    return compact(changes);
}

// The events the engine managed to decrypt; those it could not, and plain or invalid ones, are
// not counted.
QList<QJsonValue> decryptedEvents(const QByteArray &answer)
{
    QList<QJsonValue> decrypted;
    const QJsonArray processed = QJsonDocument::fromJson(answer).object().value(QLatin1String("to_device_events")).toArray();
    for (const QJsonValue &entry : processed) {
        const QJsonObject event = entry.toObject();
        if (event.value(QLatin1String("state")).toString() == QLatin1String("decrypted"))
            decrypted.append(event.value(QLatin1String("event")));
    }
    return decrypted;
}

std::optional<QJsonObject> eventObject(const QJsonValue &event)
{
    if (event.isObject())
        return event.toObject();
    if (event.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(event.toString().toUtf8());
        if (document.isObject())
            return document.object();
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> CryptoEngine::receiveSyncChanges(GatewaySync sync)
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    const ToDeviceBatch &toDevice = sync.toDevice;
    const SyncDeviceLists &deviceLists = sync.deviceLists;

    if (AppLog::isVerbose()) {
        const QString counts = QString::fromUtf8(compact(countsObject(sync.oneTimeKeyCounts)));
        const QString fallback = sync.unusedFallbackKeyTypes
            ? QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(*sync.unusedFallbackKeyTypes))
                                    .toJson(QJsonDocument::Compact))
            : QStringLiteral("nil");
        AppLog::debug(QStringLiteral("🔐 receiveSyncChanges to_device=%1 changed=%2 left=%3 otk=%4 fallback=%5")
                          .arg(toDevice.count)
                          .arg(deviceLists.changed.size())
                          .arg(deviceLists.left.size())
                          .arg(counts, fallback));
    }
    if (toDevice.count > 0)
        CryptoEventSummary::logToDeviceSummaries(QStringLiteral("⬇️ raw"), toDevice.eventsJSON);
    if ((!deviceLists.changed.isEmpty() || !deviceLists.left.isEmpty()) && AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🔑 device-list change: changed=[%1] left=[%2] → will re-query keys + re-key these users")
                          .arg(deviceLists.changed.join(QLatin1Char(',')), deviceLists.left.join(QLatin1Char(','))));
    }

    const QByteArray events = toDevice.eventsJSON.toUtf8();
    const QByteArray changes = changesJson(sync, m_decryptionSettings);
    auto intake = [events, changes](CryptoMachine &machine) { return machine.receiveSyncChanges(events, changes); };
    QByteArray answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_calls.onEngine(std::move(intake));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const AppError error = EngineCalls::cryptoFailure(failure, QStringLiteral("receiveSyncChanges: "));
        AppLog::info(QStringLiteral("🔑 ⛔ receiveSyncChanges threw on a %1-event batch: %2")
                         .arg(toDevice.count)
                         .arg(error.userMessage()));
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 ⛔ events_json_prefix=") + Text::firstCharacters(toDevice.eventsJSON, 280));
        throw error;
    }

    const QList<QJsonValue> decrypted = decryptedEvents(answer);
    if (!decrypted.isEmpty()) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 receiveSyncChanges decrypted %1 to-device event(s):").arg(decrypted.size()));
        for (const QJsonValue &event : decrypted) {
            if (const std::optional<QJsonObject> object = eventObject(event))
                CryptoEventSummary::logEventSummary(QStringLiteral("✅ decrypted"), *object);
        }
    } else if (toDevice.count > 0) {
        AppLog::info(QStringLiteral("🔑 ⚠️ batch of %1 to-device produced 0 decrypted events").arg(toDevice.count));
    }
}
