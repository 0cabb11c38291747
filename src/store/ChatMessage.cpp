/*
 * Turns chat records into rows of the on-device store and back, and reports changes made while
 * they are in memory. One attribute order ties it together: entity() names the attributes,
 * storedValues() lists their values and fromRow() reads them back, so the three must stay in step.
 * Ordinary setters pass through assign(), which stores and records a change, and then announce(),
 * which emits the signal and tells the observers. Image and audio bytes are kept apart: a fetched
 * record may hold just a flag that they exist, and the first read or a setter clears it.
 */
#include "store/ChatMessage.h"

#include "store/EntityDescription.h"
#include "store/StoreStatement.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>

#include <cfloat>
#include <cmath>

namespace {

// Attribute positions, in declaration order.
enum Attribute {
    // These numbers index the name list in entity() and the value list in storedValues(), and
    // fromRow() derives its columns from them. A new attribute needs the same position in all
    // three places.
    idAttribute,
    msgIdAttribute,
    textAttribute,
    imageDataAttribute,
    audioDataAttribute,
    audioMimeTypeAttribute,
    audioDurationAttribute,
    audioWaveformDataAttribute,
    htmlCardHTMLAttribute,
    senderAttribute,
    timestampAttribute,
    statusAttribute,
    roomIdAttribute,
    matrixEventIdAttribute,
    kindRawAttribute,
    toolIdAttribute,
    toolNameAttribute,
    toolArgsAttribute,
    toolResultAttribute,
    toolStatusAttribute,
    toolDurationMsAttribute,
    toolIconAttribute,
};

const float defaultWaveformLevel = 0.12f;
const int defaultWaveformLength = 48;

// The position of a match is cast straight to the enum, so a name table has to follow the
// declaration order of its enum. Matching is exact and case-sensitive; "Sent" finds nothing.
template<class Enum, size_t N>
std::optional<Enum> fromRaw(const QString &raw, const QLatin1String (&names)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (raw == names[i])
            return Enum(i);
    }
    return std::nullopt;
}

// These tables serve both directions, enum to text and text to enum. The strings are what lies in
// stored rows, so after renaming one, rows already written with the old text no longer match it.
const QLatin1String senderNames[] = {QLatin1String("user"), QLatin1String("agent")};
const QLatin1String statusNames[] = {QLatin1String("sending"), QLatin1String("sent"), QLatin1String("delivered"),
                                     QLatin1String("failed")};
// "failed" is index 2 here but index 3 in statusNames, so the two tables cannot stand in for each
// other.
const QLatin1String toolStatusNames[] = {QLatin1String("running"), QLatin1String("done"), QLatin1String("failed")};
const QLatin1String kindNames[] = {QLatin1String("message"), QLatin1String("tool_call"), QLatin1String("html_card"),
                                   QLatin1String("unavailable")};

// Stored forms. A present value is never written as NULL, not even an empty one, so that
// "present but empty" and "absent" stay apart in the file.
QVariant storedText(const std::optional<QString> &value)
{
    // Absent becomes a null variant that still carries the string type.
    if (!value)
        return QVariant(QMetaType::fromType<QString>());
    // An optional can hold a default-constructed QString, which is null yet counts as present, so
    // it is exchanged for an empty string that is not null.
    return value->isNull() ? QVariant(QStringLiteral("")) : QVariant(*value);
}

QVariant storedBytes(const std::optional<QByteArray> &value)
{
    if (!value)
        return QVariant(QMetaType::fromType<QByteArray>());
    // QByteArray("") is empty but not null, unlike a default-constructed array.
    return value->isNull() ? QVariant(QByteArray("")) : QVariant(*value);
}

// The variant has the type T whether or not there is a value: double for the audio duration,
// qint64 for the tool duration.
template<class T>
QVariant storedNumber(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType::fromType<T>());
}

std::optional<QByteArray> readBytes(const StoreStatement &row, int column)
{
    // NULL is tested first so that an absent value comes back as no value instead of as empty
    // bytes.
    if (row.isNull(column))
        return std::nullopt;
    return row.bytes(column);
}

// The case whose raw value the stored UTF-8 text is, compared without making a string.
template<class Enum, size_t N>
std::optional<Enum> fromStoredRaw(QByteArrayView raw, const QLatin1String (&names)[N])
{
    // The names are plain ASCII, so their Latin-1 bytes are also their UTF-8 bytes and can be
    // compared directly with the stored text. As in fromRaw(), the index is the enum value.
    for (size_t i = 0; i < N; ++i) {
        if (raw == QByteArrayView(names[i].data(), names[i].size()))
            return Enum(i);
    }
    return std::nullopt;
}

// `kindRaw` takes one of four values in practice; those share one string each instead of a
// copy per record.
std::optional<QString> readKindRaw(const StoreStatement &row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    // Built on the first call and kept. The QString copies handed out share its character data,
    // and the order must be that of kindNames, because the matched kind is the index.
    static const QString known[] = {kindNames[0], kindNames[1], kindNames[2], kindNames[3]};
    if (const auto kind = fromStoredRaw<MessageKind>(row.utf8(column), kindNames))
        return known[int(*kind)];
    // Unknown text is kept as it is, so saving the record writes the same text back even though
    // kind() shows it as a plain message.
    return row.text(column);
}

} // namespace

// The enum value indexes the table without a range check, so it must be one of the declared cases.
QString rawValue(MessageSender sender) { return senderNames[int(sender)]; }
QString rawValue(MessageStatus status) { return statusNames[int(status)]; }
QString rawValue(ToolCallStatus status) { return toolStatusNames[int(status)]; }
QString rawValue(MessageKind kind) { return kindNames[int(kind)]; }

std::optional<MessageSender> messageSenderFromRawValue(const QString &raw) { return fromRaw<MessageSender>(raw, senderNames); }
std::optional<MessageStatus> messageStatusFromRawValue(const QString &raw) { return fromRaw<MessageStatus>(raw, statusNames); }
std::optional<ToolCallStatus> toolCallStatusFromRawValue(const QString &raw) { return fromRaw<ToolCallStatus>(raw, toolStatusNames); }
std::optional<MessageKind> messageKindFromRawValue(const QString &raw) { return fromRaw<MessageKind>(raw, kindNames); }

// The inner call receives a QString and so picks Qt's string hash, not this overload again.
size_t qHash(MessageSender sender, size_t seed) { return qHash(rawValue(sender), seed); }
size_t qHash(MessageStatus status, size_t seed) { return qHash(rawValue(status), seed); }
size_t qHash(ToolCallStatus status, size_t seed) { return qHash(rawValue(status), seed); }

// Splits the image and audio bytes off into their own slots. Both deferred flags start false, so a
// record built from fields counts as fully loaded; fromRow() sets them afterwards.
ChatMessage::ChatMessage(Fields fields)
    : m_imageData(std::move(fields.imageData))
    , m_audioData(std::move(fields.audioData))
{
    // A moved-from optional still reports a value, so both are reset before the rest is moved.
    // Otherwise m would hold empty image and audio entries that look present.
    fields.imageData.reset();
    fields.audioData.reset();
    m = std::move(fields);
}

const EntityDescription &ChatMessage::entity()
{
    // Built once and shared by all records. The name list follows the Attribute enum, and the two
    // positions after it mark the image and audio bytes, whose columns fromRow() reads as a number
    // instead of as bytes.
    static const EntityDescription description{
        QStringLiteral("ChatMessage"),
        QStringList{
            QStringLiteral("id"),         QStringLiteral("msgId"),         QStringLiteral("text"),
            QStringLiteral("imageData"),  QStringLiteral("audioData"),     QStringLiteral("audioMimeType"),
            QStringLiteral("audioDuration"), QStringLiteral("audioWaveformData"), QStringLiteral("htmlCardHTML"),
            QStringLiteral("sender"),     QStringLiteral("timestamp"),     QStringLiteral("status"),
            QStringLiteral("roomId"),     QStringLiteral("matrixEventId"), QStringLiteral("kindRaw"),
            QStringLiteral("toolId"),     QStringLiteral("toolName"),      QStringLiteral("toolArgs"),
            QStringLiteral("toolResult"), QStringLiteral("toolStatus"),    QStringLiteral("toolDurationMs"),
            QStringLiteral("toolIcon"),
        },
        QList<int>{imageDataAttribute, audioDataAttribute},
        QString(),
        &ChatMessage::fromRow,
    };
    return description;
}

// Fills the fields directly instead of calling setters, so reading a row neither emits signals nor
// records a change.
std::shared_ptr<PersistentModel> ChatMessage::fromRow(const StoreStatement &row)
{
    // Attribute positions start at 0 and their columns at 1, so matrixEventIdAttribute, position
    // 13, is read from column 14.
    const auto column = [](Attribute attribute) { return int(attribute) + 1; };
    Fields fields;
    // Bytes that are not exactly 16 long give a null id.
    fields.id = QUuid::fromRfc4122(row.blob(column(idAttribute)));
    fields.msgId = row.optionalText(column(msgIdAttribute));
    fields.text = row.text(column(textAttribute));
    fields.audioMimeType = row.optionalText(column(audioMimeTypeAttribute));
    // Without the NULL test an absent duration could not be told from one of zero.
    if (!row.isNull(column(audioDurationAttribute)))
        fields.audioDuration = row.real(column(audioDurationAttribute));
    fields.audioWaveformData = readBytes(row, column(audioWaveformDataAttribute));
    fields.htmlCardHTML = row.optionalText(column(htmlCardHTMLAttribute));
    // Raw values this build does not know can only come from another writer; they are read as
    // values that make the record do nothing on its own (an agent's settled message).
    fields.sender = fromStoredRaw<MessageSender>(row.utf8(column(senderAttribute)), senderNames).value_or(MessageSender::agent);
    // Milliseconds since 1970 in UTC. storedValues() writes an invalid timestamp as 0, so it comes
    // back as the start of 1970 and is then valid.
    fields.timestamp = QDateTime::fromMSecsSinceEpoch(row.integer(column(timestampAttribute)), Qt::UTC);
    fields.status = fromStoredRaw<MessageStatus>(row.utf8(column(statusAttribute)), statusNames).value_or(MessageStatus::delivered);
    fields.roomId = row.optionalText(column(roomIdAttribute));
    fields.matrixEventId = row.optionalText(column(matrixEventIdAttribute));
    fields.kindRaw = readKindRaw(row, column(kindRawAttribute));
    fields.toolId = row.optionalText(column(toolIdAttribute));
    fields.toolName = row.optionalText(column(toolNameAttribute));
    fields.toolArgs = row.optionalText(column(toolArgsAttribute));
    fields.toolResult = row.optionalText(column(toolResultAttribute));
    // Unlike sender and status, an unknown tool status has no substitute: it reads as absent, and
    // storedValues() then gives a null for it.
    if (!row.isNull(column(toolStatusAttribute)))
        fields.toolStatus = fromStoredRaw<ToolCallStatus>(row.utf8(column(toolStatusAttribute)), toolStatusNames);
    if (!row.isNull(column(toolDurationMsAttribute)))
        fields.toolDurationMs = row.integer(column(toolDurationMsAttribute));
    fields.toolIcon = row.optionalText(column(toolIconAttribute));

    auto record = std::make_shared<ChatMessage>(std::move(fields));
    // Nonzero means the bytes exist in the store. The slots stay empty until loadIfDeferred()
    // fills them, and the flags can be set only now because the constructor leaves them false.
    record->m_imageDataDeferred = row.integer(column(imageDataAttribute)) != 0;
    record->m_audioDataDeferred = row.integer(column(audioDataAttribute)) != 0;
    return record;
}

QVariantList ChatMessage::storedValues() const
{
    // The order is that of the Attribute enum. Deferred bytes are given as an untyped, invalid
    // variant, and the slots are read directly because going through imageData() or audioData()
    // would pull the bytes in just to save another property.
    return QVariantList{
        m.id.toRfc4122(),
        storedText(m.msgId),
        m.text.isNull() ? QStringLiteral("") : m.text,
        m_imageDataDeferred ? QVariant() : storedBytes(m_imageData),
        m_audioDataDeferred ? QVariant() : storedBytes(m_audioData),
        storedText(m.audioMimeType),
        storedNumber(m.audioDuration),
        storedBytes(m.audioWaveformData),
        storedText(m.htmlCardHTML),
        rawValue(m.sender),
        m.timestamp.isValid() ? m.timestamp.toMSecsSinceEpoch() : qint64(0),
        rawValue(m.status),
        storedText(m.roomId),
        storedText(m.matrixEventId),
        storedText(m.kindRaw),
        storedText(m.toolId),
        storedText(m.toolName),
        storedText(m.toolArgs),
        storedText(m.toolResult),
        m.toolStatus ? QVariant(rawValue(*m.toolStatus)) : QVariant(QMetaType::fromType<QString>()),
        storedNumber(m.toolDurationMs),
        storedText(m.toolIcon),
    };
}

// Names the positions where storedValues() holds a placeholder. A caller has to leave those
// columns alone, since writing the placeholder would replace bytes that are still in the store.
QList<int> ChatMessage::unloadedAttributes() const
{
    QList<int> unloaded;
    if (m_imageDataDeferred)
        unloaded.append(imageDataAttribute);
    if (m_audioDataDeferred)
        unloaded.append(audioDataAttribute);
    return unloaded;
}

void ChatMessage::loadIfDeferred(int attribute, bool &deferred, std::optional<QByteArray> &slot) const
{
    if (!deferred)
        return;
    // Cleared before the load, so the store is asked at most once per fetched record and slot. A
    // null result leaves the slot absent, and later reads return that.
    deferred = false;
    const QVariant value = loadDeferred(attribute);
    if (value.isNull())
        slot.reset();
    else
        slot = value.toByteArray();
}

std::optional<QByteArray> ChatMessage::imageData() const
{
    // May read from the store even though the getter is const, which is why the slot and flag are
    // mutable. No change signal follows, as loading is not a change of the property.
    loadIfDeferred(imageDataAttribute, m_imageDataDeferred, m_imageData);
    return m_imageData;
}

std::optional<QByteArray> ChatMessage::audioData() const
{
    loadIfDeferred(audioDataAttribute, m_audioDataDeferred, m_audioData);
    return m_audioData;
}

void ChatMessage::addObserver(Observer *observer)
{
    // Observers are matched by address and have one entry each. Added twice, an observer has count
    // 2 and is still told of changes after one removal.
    for (Observing &entry : m_observers) {
        if (entry.observer == observer) {
            ++entry.count;
            return;
        }
    }
    m_observers.append({observer, 1});
}

void ChatMessage::removeObserver(Observer *observer)
{
    for (qsizetype i = 0; i < m_observers.size(); ++i) {
        if (m_observers[i].observer == observer) {
            // The entry goes when its last registration is undone. Returning at once also avoids
            // walking on with shifted indexes; an observer that was never added is ignored.
            if (--m_observers[i].count == 0)
                m_observers.remove(i);
            return;
        }
    }
}

void ChatMessage::announce(ChangeSignal signal)
{
    (this->*signal)();
    // A copy: an observer may stop following this record while it is told.
    const QVarLengthArray<Observing, 1> observers = m_observers;
    // The copy is taken after the signal, so observers added or removed by a slot already count in
    // this round, while those added or removed inside this loop count from the next change.
    for (const Observing &entry : observers)
        entry.observer->messageChanged(*this, signal);
}

template<class T>
bool ChatMessage::assign(T &slot, const T &value)
{
    // Equality decides what counts as a change. An absent text and an empty one differ, but a null
    // and an empty QString are equal, so swapping those does nothing.
    if (slot == value)
        return false;
    slot = value;
    // Recorded before the caller announces, so slots and observers run with the new value in place
    // and the change already noted.
    noteChange();
    return true;
}

void ChatMessage::setId(const QUuid &value) { if (assign(m.id, value)) announce(&ChatMessage::idChanged); }
void ChatMessage::setMsgId(const std::optional<QString> &value) { if (assign(m.msgId, value)) announce(&ChatMessage::msgIdChanged); }
void ChatMessage::setText(const QString &value) { if (assign(m.text, value)) announce(&ChatMessage::textChanged); }

void ChatMessage::setImageData(const std::optional<QByteArray> &value)
{
    // Replacing bytes that were never read back needs no comparison (and no read).
    if (!m_imageDataDeferred && m_imageData == value)
        return;
    // Clearing the flag keeps a later imageData() from overwriting the new value with the stored
    // bytes, and takes the attribute off unloadedAttributes() so that the new value can be saved.
    m_imageDataDeferred = false;
    m_imageData = value;
    noteChange();
    announce(&ChatMessage::imageDataChanged);
}

void ChatMessage::setAudioData(const std::optional<QByteArray> &value)
{
    // While the bytes are still deferred, any value counts as a change and is announced, even one
    // equal to what is stored.
    if (!m_audioDataDeferred && m_audioData == value)
        return;
    m_audioDataDeferred = false;
    m_audioData = value;
    noteChange();
    announce(&ChatMessage::audioDataChanged);
}

void ChatMessage::setAudioMimeType(const std::optional<QString> &value) { if (assign(m.audioMimeType, value)) announce(&ChatMessage::audioMimeTypeChanged); }
// NaN is not equal to itself, so setting it again counts as a change each time.
void ChatMessage::setAudioDuration(std::optional<double> value) { if (assign(m.audioDuration, value)) announce(&ChatMessage::audioDurationChanged); }
void ChatMessage::setAudioWaveformData(const std::optional<QByteArray> &value) { if (assign(m.audioWaveformData, value)) announce(&ChatMessage::audioWaveformDataChanged); }
void ChatMessage::setHtmlCardHTML(const std::optional<QString> &value) { if (assign(m.htmlCardHTML, value)) announce(&ChatMessage::htmlCardHTMLChanged); }
void ChatMessage::setSender(MessageSender value) { if (assign(m.sender, value)) announce(&ChatMessage::senderChanged); }
// QDateTime compares moments, not notations: the same instant in another time zone is no change,
// and the old value with its zone stays.
void ChatMessage::setTimestamp(const QDateTime &value) { if (assign(m.timestamp, value)) announce(&ChatMessage::timestampChanged); }
void ChatMessage::setStatus(MessageStatus value) { if (assign(m.status, value)) announce(&ChatMessage::statusChanged); }
void ChatMessage::setRoomId(const std::optional<QString> &value) { if (assign(m.roomId, value)) announce(&ChatMessage::roomIdChanged); }
void ChatMessage::setMatrixEventId(const std::optional<QString> &value) { if (assign(m.matrixEventId, value)) announce(&ChatMessage::matrixEventIdChanged); }
// The signal also serves `kind`, which may not have changed: going from absent to "message" emits
// it although kind() gives the same result.
void ChatMessage::setKindRaw(const std::optional<QString> &value) { if (assign(m.kindRaw, value)) announce(&ChatMessage::kindRawChanged); }
void ChatMessage::setToolId(const std::optional<QString> &value) { if (assign(m.toolId, value)) announce(&ChatMessage::toolIdChanged); }
void ChatMessage::setToolName(const std::optional<QString> &value) { if (assign(m.toolName, value)) announce(&ChatMessage::toolNameChanged); }
void ChatMessage::setToolArgs(const std::optional<QString> &value) { if (assign(m.toolArgs, value)) announce(&ChatMessage::toolArgsChanged); }
void ChatMessage::setToolResult(const std::optional<QString> &value) { if (assign(m.toolResult, value)) announce(&ChatMessage::toolResultChanged); }
void ChatMessage::setToolStatus(std::optional<ToolCallStatus> value) { if (assign(m.toolStatus, value)) announce(&ChatMessage::toolStatusChanged); }
void ChatMessage::setToolDurationMs(std::optional<qint64> value) { if (assign(m.toolDurationMs, value)) announce(&ChatMessage::toolDurationMsChanged); }
void ChatMessage::setToolIcon(const std::optional<QString> &value) { if (assign(m.toolIcon, value)) announce(&ChatMessage::toolIconChanged); }

MessageKind ChatMessage::kind() const
{
    if (!m.kindRaw)
        return MessageKind::message;
    return messageKindFromRawValue(*m.kindRaw).value_or(MessageKind::message);
}

QList<float> ChatMessage::audioWaveform() const
{
    // Decoding is all or nothing; one bad element discards the levels already collected and
    // returns this list.
    const QList<float> fallback(defaultWaveformLength, defaultWaveformLevel);
    if (!m.audioWaveformData)
        return fallback;
    QJsonParseError error;
    // Empty bytes are not valid JSON and end in the fallback, whereas the text [] parses and gives
    // an empty list.
    const QJsonDocument document = QJsonDocument::fromJson(*m.audioWaveformData, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return fallback;
    QList<float> levels;
    const QJsonArray array = document.array();
    levels.reserve(array.size());
    for (const QJsonValue &value : array) {
        // Every element must be a number that fits a 32-bit float, or the array does not decode.
        if (!value.isDouble())
            return fallback;
        // [0.5, 1] gives two levels, while [0.5, 1e39] gives the fallback, because 1e39 is above
        // FLT_MAX, about 3.4e38. The check has to come before the cast below, as converting a
        // double outside the float range is undefined.
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::fabs(number) > double(FLT_MAX))
            return fallback;
        levels.append(float(number));
    }
    return levels;
}
