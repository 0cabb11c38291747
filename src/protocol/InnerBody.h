#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The kind of an agent-conversation message; each case goes with the body case of the same name.
enum class InnerMessageType { Text, Image, Audio, TextDelta, TextEnd, Status, Ack, ToolStart, ToolDelta, ToolEnd };
// How far the other side has got with a message it acknowledges.
enum class InnerAckStage { Received, Processing, Displayed };
enum class InnerToolStatus { Running, Done, Failed };

// The raw texts of the cases ("text_delta", "processing", …) and back; none for an unknown text.
QString rawValue(InnerMessageType type);
QString rawValue(InnerAckStage stage);
QString rawValue(InnerToolStatus status);
std::optional<InnerMessageType> innerMessageTypeFromRawValue(const QString &raw);
std::optional<InnerAckStage> innerAckStageFromRawValue(const QString &raw);
std::optional<InnerToolStatus> innerToolStatusFromRawValue(const QString &raw);

// A whole text, or with `textEnd` the final text of a streamed reply.
struct TextBody {
    QString text;
    std::optional<bool> reset = std::nullopt;       // with `textEnd`: true withdraws the streamed reply
    std::optional<QString> streamId = std::nullopt; // with `textEnd`: the stream that ends (else the message id)

    bool operator==(const TextBody &) const = default;
};

struct ImageBody {
    QString dataBase64; // standard padded Base64 without line breaks
    QString mimeType;

    bool operator==(const ImageBody &) const = default;
};

struct AudioBody {
    QString dataBase64;
    QString mimeType;
    qint64 durationMs = 0;
    QList<float> waveform;

    bool operator==(const AudioBody &) const = default;
};

struct TextDeltaBody {
    QString delta;
    std::optional<QString> streamId = std::nullopt; // absent: the message id names the stream

    bool operator==(const TextDeltaBody &) const = default;
};

struct StatusBody {
    QString status; // "idle", "typing", "thinking", "working"

    bool operator==(const StatusBody &) const = default;
};

struct AckBody {
    QString refs; // the one acknowledged message id
    InnerAckStage stage = InnerAckStage::Received;

    bool operator==(const AckBody &) const = default;
};

struct ToolStartBody {
    QString toolId;
    QString name;
    QString args;
    std::optional<QString> icon = std::nullopt;

    bool operator==(const ToolStartBody &) const = default;
};

struct ToolDeltaBody {
    QString toolId;
    QString delta;

    bool operator==(const ToolDeltaBody &) const = default;
};

struct ToolEndBody {
    QString toolId;
    InnerToolStatus status = InnerToolStatus::Running;
    QString result;
    qint64 durationMs = 0;

    bool operator==(const ToolEndBody &) const = default;
};

// The content of an envelope: one case with its record. `text` and `textEnd` carry the same
// record type, so the case is kept beside the record and only the factories pair them up.
class InnerBody
{
public:
    using Record = std::variant<TextBody, ImageBody, AudioBody, TextDeltaBody, StatusBody, AckBody,
                                ToolStartBody, ToolDeltaBody, ToolEndBody>;

    static InnerBody text(TextBody body) { return InnerBody(InnerMessageType::Text, std::move(body)); }
    static InnerBody image(ImageBody body) { return InnerBody(InnerMessageType::Image, std::move(body)); }
    static InnerBody audio(AudioBody body) { return InnerBody(InnerMessageType::Audio, std::move(body)); }
    static InnerBody textDelta(TextDeltaBody body) { return InnerBody(InnerMessageType::TextDelta, std::move(body)); }
    static InnerBody textEnd(TextBody body) { return InnerBody(InnerMessageType::TextEnd, std::move(body)); }
    static InnerBody status(StatusBody body) { return InnerBody(InnerMessageType::Status, std::move(body)); }
    static InnerBody ack(AckBody body) { return InnerBody(InnerMessageType::Ack, std::move(body)); }
    static InnerBody toolStart(ToolStartBody body) { return InnerBody(InnerMessageType::ToolStart, std::move(body)); }
    static InnerBody toolDelta(ToolDeltaBody body) { return InnerBody(InnerMessageType::ToolDelta, std::move(body)); }
    static InnerBody toolEnd(ToolEndBody body) { return InnerBody(InnerMessageType::ToolEnd, std::move(body)); }

    // The case, named by the message type that goes with it.
    InnerMessageType type() const { return m_type; }
    const Record &record() const { return m_record; }
    // The record when it is of type T (TextBody for both `text` and `textEnd`), else null.
    template <typename T>
    const T *get() const { return std::get_if<T>(&m_record); }

    bool operator==(const InnerBody &) const = default;

private:
    InnerBody(InnerMessageType type, Record record) : m_type(type), m_record(std::move(record)) {}

    InnerMessageType m_type;
    Record m_record;
};
