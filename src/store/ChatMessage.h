#pragma once

#include "store/PersistentModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVarLengthArray>

#include <optional>

class StoreStatement;
struct EntityDescription;

// Who wrote a message; stored by raw value ("user", "agent").
enum class MessageSender { user, agent };
// Delivery state; stored by raw value ("sending", "sent", "delivered", "failed").
enum class MessageStatus { sending, sent, delivered, failed };
// Tool-call state; stored by raw value ("running", "done", "failed").
enum class ToolCallStatus { running, done, failed };
// The kind a message is shown as; not stored itself, its raw value lives in `kindRaw`
// ("message", "tool_call", "html_card", "unavailable").
enum class MessageKind { message, toolCall, htmlCard, unavailable };

QString rawValue(MessageSender sender);
QString rawValue(MessageStatus status);
QString rawValue(ToolCallStatus status);
QString rawValue(MessageKind kind);
// The case whose raw value is exactly `raw`, none for any other text.
std::optional<MessageSender> messageSenderFromRawValue(const QString &raw);
std::optional<MessageStatus> messageStatusFromRawValue(const QString &raw);
std::optional<ToolCallStatus> toolCallStatusFromRawValue(const QString &raw);
std::optional<MessageKind> messageKindFromRawValue(const QString &raw);
// Hashed by raw value, like the stored form.
size_t qHash(MessageSender sender, size_t seed = 0);
size_t qHash(MessageStatus status, size_t seed = 0);
size_t qHash(ToolCallStatus status, size_t seed = 0);

// One entry of a conversation as kept in the on-device store: a text of the user or an agent, an
// image, a voice note, an HTML card, a tool-call row or the placeholder of a message this device
// cannot read. Read and written on the main thread. Every property has a change signal, emitted
// when a setter changes the value; while the record belongs to a context the change is also
// written by the context's next save. Records are shared (std::shared_ptr) and owned by C++:
// hand them to QML with C++ ownership.
class ChatMessage : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(std::optional<QString> msgId READ msgId WRITE setMsgId NOTIFY msgIdChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(std::optional<QByteArray> imageData READ imageData WRITE setImageData NOTIFY imageDataChanged)
    Q_PROPERTY(std::optional<QByteArray> audioData READ audioData WRITE setAudioData NOTIFY audioDataChanged)
    Q_PROPERTY(std::optional<QString> audioMimeType READ audioMimeType WRITE setAudioMimeType NOTIFY audioMimeTypeChanged)
    Q_PROPERTY(std::optional<double> audioDuration READ audioDuration WRITE setAudioDuration NOTIFY audioDurationChanged)
    Q_PROPERTY(std::optional<QByteArray> audioWaveformData READ audioWaveformData WRITE setAudioWaveformData NOTIFY audioWaveformDataChanged)
    Q_PROPERTY(std::optional<QString> htmlCardHTML READ htmlCardHTML WRITE setHtmlCardHTML NOTIFY htmlCardHTMLChanged)
    Q_PROPERTY(MessageSender sender READ sender WRITE setSender NOTIFY senderChanged)
    Q_PROPERTY(QDateTime timestamp READ timestamp WRITE setTimestamp NOTIFY timestampChanged)
    Q_PROPERTY(MessageStatus status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(std::optional<QString> roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(std::optional<QString> matrixEventId READ matrixEventId WRITE setMatrixEventId NOTIFY matrixEventIdChanged)
    Q_PROPERTY(std::optional<QString> kindRaw READ kindRaw WRITE setKindRaw NOTIFY kindRawChanged)
    Q_PROPERTY(std::optional<QString> toolId READ toolId WRITE setToolId NOTIFY toolIdChanged)
    Q_PROPERTY(std::optional<QString> toolName READ toolName WRITE setToolName NOTIFY toolNameChanged)
    Q_PROPERTY(std::optional<QString> toolArgs READ toolArgs WRITE setToolArgs NOTIFY toolArgsChanged)
    Q_PROPERTY(std::optional<QString> toolResult READ toolResult WRITE setToolResult NOTIFY toolResultChanged)
    Q_PROPERTY(std::optional<ToolCallStatus> toolStatus READ toolStatus WRITE setToolStatus NOTIFY toolStatusChanged)
    Q_PROPERTY(std::optional<qint64> toolDurationMs READ toolDurationMs WRITE setToolDurationMs NOTIFY toolDurationMsChanged)
    Q_PROPERTY(std::optional<QString> toolIcon READ toolIcon WRITE setToolIcon NOTIFY toolIconChanged)
    Q_PROPERTY(MessageKind kind READ kind NOTIFY kindRawChanged)
    Q_PROPERTY(QList<float> audioWaveform READ audioWaveform NOTIFY audioWaveformDataChanged)

public:
    // The 22 properties in declaration order; optional ones left out start absent. Creators give
    // each new record a fresh random `id`. Every member has an initializer so designated
    // initializers may leave any of them out.
    struct Fields {
        QUuid id{};
        std::optional<QString> msgId{};
        QString text{};
        std::optional<QByteArray> imageData{};
        std::optional<QByteArray> audioData{};
        std::optional<QString> audioMimeType{};
        std::optional<double> audioDuration{};
        std::optional<QByteArray> audioWaveformData{};
        std::optional<QString> htmlCardHTML{};
        MessageSender sender = MessageSender::user;
        QDateTime timestamp{};
        MessageStatus status = MessageStatus::sending;
        std::optional<QString> roomId{};
        std::optional<QString> matrixEventId{};
        std::optional<QString> kindRaw{};
        std::optional<QString> toolId{};
        std::optional<QString> toolName{};
        std::optional<QString> toolArgs{};
        std::optional<QString> toolResult{};
        std::optional<ToolCallStatus> toolStatus{};
        std::optional<qint64> toolDurationMs{};
        std::optional<QString> toolIcon{};
    };

    explicit ChatMessage(Fields fields);

    using ChangeSignal = void (ChatMessage::*)();
    // Hears of every property change of the records it follows, right after the property's own
    // change signal and with that signal, without a signal connection per record: a list of
    // thousands of rows would otherwise hold a dozen connections for each, several times the
    // memory of the record itself. Main thread, like the records.
    class Observer
    {
    public:
        virtual void messageChanged(const ChatMessage &record, ChangeSignal signal) = 0;

    protected:
        ~Observer() = default;
    };
    // Counted: each addObserver is undone by one removeObserver, and an observer is told once per
    // change however often it was added. It must have stopped following before it goes.
    void addObserver(Observer *observer);
    void removeObserver(Observer *observer);

    static const EntityDescription &entity();
    const EntityDescription &entityDescription() const override { return entity(); }
    QVariantList storedValues() const override;
    QList<int> unloadedAttributes() const override;

    QUuid id() const { return m.id; }
    std::optional<QString> msgId() const { return m.msgId; }
    QString text() const { return m.text; }
    std::optional<QByteArray> imageData() const;
    std::optional<QByteArray> audioData() const;
    // Whether the bytes are present, without reading bytes a fetch left in the store.
    bool hasImageData() const { return m_imageDataDeferred || m_imageData.has_value(); }
    bool hasAudioData() const { return m_audioDataDeferred || m_audioData.has_value(); }
    std::optional<QString> audioMimeType() const { return m.audioMimeType; }
    std::optional<double> audioDuration() const { return m.audioDuration; }
    std::optional<QByteArray> audioWaveformData() const { return m.audioWaveformData; }
    std::optional<QString> htmlCardHTML() const { return m.htmlCardHTML; }
    MessageSender sender() const { return m.sender; }
    QDateTime timestamp() const { return m.timestamp; }
    MessageStatus status() const { return m.status; }
    std::optional<QString> roomId() const { return m.roomId; }
    std::optional<QString> matrixEventId() const { return m.matrixEventId; }
    std::optional<QString> kindRaw() const { return m.kindRaw; }
    std::optional<QString> toolId() const { return m.toolId; }
    std::optional<QString> toolName() const { return m.toolName; }
    std::optional<QString> toolArgs() const { return m.toolArgs; }
    std::optional<QString> toolResult() const { return m.toolResult; }
    std::optional<ToolCallStatus> toolStatus() const { return m.toolStatus; }
    std::optional<qint64> toolDurationMs() const { return m.toolDurationMs; }
    std::optional<QString> toolIcon() const { return m.toolIcon; }

    void setId(const QUuid &value);
    void setMsgId(const std::optional<QString> &value);
    void setText(const QString &value);
    void setImageData(const std::optional<QByteArray> &value);
    void setAudioData(const std::optional<QByteArray> &value);
    void setAudioMimeType(const std::optional<QString> &value);
    void setAudioDuration(std::optional<double> value);
    void setAudioWaveformData(const std::optional<QByteArray> &value);
    void setHtmlCardHTML(const std::optional<QString> &value);
    void setSender(MessageSender value);
    void setTimestamp(const QDateTime &value);
    void setStatus(MessageStatus value);
    void setRoomId(const std::optional<QString> &value);
    void setMatrixEventId(const std::optional<QString> &value);
    void setKindRaw(const std::optional<QString> &value);
    void setToolId(const std::optional<QString> &value);
    void setToolName(const std::optional<QString> &value);
    void setToolArgs(const std::optional<QString> &value);
    void setToolResult(const std::optional<QString> &value);
    void setToolStatus(std::optional<ToolCallStatus> value);
    void setToolDurationMs(std::optional<qint64> value);
    void setToolIcon(const std::optional<QString> &value);

    // Decoded from `kindRaw` on every read: absent or unknown text gives MessageKind::message.
    MessageKind kind() const;
    // `audioWaveformData` read as a JSON array of numbers on every read; absent or undecodable
    // data gives 48 values of 0.12. A stored empty array gives an empty list.
    QList<float> audioWaveform() const;

signals:
    void idChanged();
    void msgIdChanged();
    void textChanged();
    void imageDataChanged();
    void audioDataChanged();
    void audioMimeTypeChanged();
    void audioDurationChanged();
    void audioWaveformDataChanged();
    void htmlCardHTMLChanged();
    void senderChanged();
    void timestampChanged();
    void statusChanged();
    void roomIdChanged();
    void matrixEventIdChanged();
    void kindRawChanged();
    void toolIdChanged();
    void toolNameChanged();
    void toolArgsChanged();
    void toolResultChanged();
    void toolStatusChanged();
    void toolDurationMsChanged();
    void toolIconChanged();

private:
    static std::shared_ptr<PersistentModel> fromRow(const StoreStatement &row);
    template<class T>
    bool assign(T &slot, const T &value);
    // Emits `signal`, then tells the observers.
    void announce(ChangeSignal signal);
    // Reads bytes a fetch left in the store, on first access.
    void loadIfDeferred(int attribute, bool &deferred, std::optional<QByteArray> &slot) const;

    // Every property but the image and audio bytes, which live in the slots below so that a
    // read can fetch them from the store on first access.
    Fields m;
    mutable std::optional<QByteArray> m_imageData;
    mutable std::optional<QByteArray> m_audioData;
    // Set for a fetched record whose bytes are present in the store but not read yet.
    mutable bool m_imageDataDeferred = false;
    mutable bool m_audioDataDeferred = false;
    struct Observing {
        Observer *observer;
        int count;
    };
    // Room for one without an allocation: a record is mostly shown by one list.
    QVarLengthArray<Observing, 1> m_observers;
};
