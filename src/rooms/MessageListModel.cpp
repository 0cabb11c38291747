/*
 * Shows a list of shared message records to the views as rows and keeps the two in step. Window
 * changes go through insert, removeAt and move, which pair each change of the list with its Qt
 * notification; setMessages reaches a new window through those same three. Changes inside a record
 * take another path: the record calls messageChanged, which looks up the affected roles in a table
 * and emits dataChanged. For this the model must be registered as observer on the records it
 * holds, from insertion until removal or its own destruction.
 */
#include "rooms/MessageListModel.h"

#include "core/RowDiff.h"

#include <QVariantList>

#include <algorithm>

namespace {

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

// Which roles each change signal of a record touches. Properties no role shows are left out.
struct Followed {
    ChatMessage::ChangeSignal signal;
    QList<int> roles;
};

// The table is built on the first call and shared by all models. A property shown by a new role
// needs an entry here, or the views keep the old value when it changes. The id and msgId signals
// both list KeyRole because the key may come from either.
const QList<Followed> &followedSignals()
{
    using M = MessageListModel;
    static const QList<Followed> signals_{
        {&ChatMessage::idChanged, {M::MessageIdRole, M::KeyRole}},
        {&ChatMessage::msgIdChanged, {M::MsgIdRole, M::KeyRole}},
        {&ChatMessage::textChanged, {M::TextRole}},
        {&ChatMessage::imageDataChanged, {M::HasImageRole}},
        {&ChatMessage::audioDataChanged, {M::HasAudioRole}},
        {&ChatMessage::audioMimeTypeChanged, {M::AudioMimeTypeRole}},
        {&ChatMessage::audioDurationChanged, {M::AudioDurationRole}},
        {&ChatMessage::audioWaveformDataChanged, {M::AudioWaveformRole}},
        {&ChatMessage::htmlCardHTMLChanged, {M::HtmlCardHtmlRole}},
        {&ChatMessage::senderChanged, {M::SenderRole, M::IsUserRole}},
        {&ChatMessage::timestampChanged, {M::TimestampRole}},
        {&ChatMessage::statusChanged, {M::StatusRole}},
        {&ChatMessage::matrixEventIdChanged, {M::MatrixEventIdRole}},
        {&ChatMessage::kindRawChanged, {M::KindRole}},
        {&ChatMessage::toolIdChanged, {M::ToolIdRole}},
        {&ChatMessage::toolNameChanged, {M::ToolNameRole}},
        {&ChatMessage::toolIconChanged, {M::ToolIconRole}},
        {&ChatMessage::toolStatusChanged, {M::ToolStatusRole}},
    };
    return signals_;
}

} // namespace

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

MessageListModel::~MessageListModel()
{
    // Records outlive the model wherever others hold them: they must stop telling it.
    for (const auto &record : std::as_const(m_messages))
        record->removeObserver(this);
}

QString MessageListModel::messageKey(const ChatMessage &message)
{
    // A msgId that is present wins even when empty. A null string is turned into a non-null empty
    // one, so both forms give the same key.
    if (const std::optional<QString> msgId = message.msgId())
        return msgId->isNull() ? QStringLiteral("") : *msgId;
    return message.id().toString(QUuid::WithoutBraces).toUpper();
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no children.
    return parent.isValid() ? 0 : count();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // A negative or too large row, or an index of another model, gives an empty value instead of
    // reaching the list access below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage &m = *m_messages.at(index.row());
    switch (role) {
    case MessageIdRole:
        return m.id().toString(QUuid::WithoutBraces).toUpper();
    case MsgIdRole:
        return orEmpty(m.msgId());
    case KeyRole:
        return messageKey(m);
    case KindRole:
        return rawValue(m.kind());
    case SenderRole:
        return rawValue(m.sender());
    case IsUserRole:
        return m.sender() == MessageSender::user;
    case StatusRole:
        return rawValue(m.status());
    case TextRole:
    case Qt::DisplayRole:
        return m.text();
    case TimestampRole:
        return m.timestamp();
    case MatrixEventIdRole:
        return orEmpty(m.matrixEventId());
    case HasImageRole:
        return m.hasImageData();
    case HasAudioRole:
        return m.hasAudioData();
    case AudioMimeTypeRole:
        return orEmpty(m.audioMimeType());
    case AudioDurationRole:
        return m.audioDuration().value_or(-1.0);
    case AudioWaveformRole: {
        QVariantList levels;
        // Each float is widened to double, the number type QML works with.
        for (float level : m.audioWaveform())
            levels.append(double(level));
        return levels;
    }
    case HtmlCardHtmlRole:
        return orEmpty(m.htmlCardHTML());
    case ToolIdRole:
        return orEmpty(m.toolId());
    case ToolNameRole:
        return orEmpty(m.toolName());
    case ToolIconRole:
        return orEmpty(m.toolIcon());
    case ToolStatusRole:
        return m.toolStatus() ? rawValue(*m.toolStatus()) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // This replaces the base class's names, so QML reaches the text as "text" and finds no
    // "display" role.
    return {
        {MessageIdRole, "messageId"},
        {MsgIdRole, "msgId"},
        {KeyRole, "key"},
        {KindRole, "kind"},
        {SenderRole, "sender"},
        {IsUserRole, "isUser"},
        {StatusRole, "status"},
        {TextRole, "text"},
        {TimestampRole, "timestamp"},
        {MatrixEventIdRole, "matrixEventId"},
        {HasImageRole, "hasImage"},
        {HasAudioRole, "hasAudio"},
        {AudioMimeTypeRole, "audioMimeType"},
        {AudioDurationRole, "audioDuration"},
        {AudioWaveformRole, "audioWaveform"},
        {HtmlCardHtmlRole, "htmlCardHTML"},
        {ToolIdRole, "toolId"},
        {ToolNameRole, "toolName"},
        {ToolIconRole, "toolIcon"},
        {ToolStatusRole, "toolStatus"},
    };
}

int MessageListModel::rowOf(const ChatMessage *record) const
{
    // Compares addresses, not ids: another object with the same id is not found. The search is
    // linear in the window's length.
    for (int row = 0; row < m_messages.size(); ++row) {
        if (m_messages.at(row).get() == record)
            return row;
    }
    return -1;
}

void MessageListModel::insert(int row, std::shared_ptr<ChatMessage> record)
{
    Q_ASSERT(record && row >= 0 && row <= m_messages.size());
    // Must come before the record is moved into the list, which leaves this pointer empty. A
    // change reported before the row exists matches no row in messageChanged and is ignored.
    record->addObserver(this);
    beginInsertRows(QModelIndex(), row, row);
    m_messages.insert(row, std::move(record));
    endInsertRows();
    emit countChanged();
}

void MessageListModel::removeAt(int row)
{
    Q_ASSERT(row >= 0 && row < m_messages.size());
    beginRemoveRows(QModelIndex(), row, row);
    // This local reference keeps the record alive until its observer is removed below, even when
    // the model held the last one.
    const std::shared_ptr<ChatMessage> removed = m_messages.takeAt(row);
    endRemoveRows();
    removed->removeObserver(this);
    emit countChanged();
}

void MessageListModel::move(int from, int to)
{
    Q_ASSERT(from >= 0 && from < m_messages.size() && to >= 0 && to < m_messages.size());
    // beginMoveRows refuses a move onto the same place, and endMoveRows must not follow a refused
    // one.
    if (from == to)
        return;
    // Qt names the destination as the row the moved one goes before, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    // With rows A, B, C, move(0, 2) announces destination 3 and leaves B, C, A; move(2, 0)
    // announces 0 and leaves C, A, B.
    m_messages.move(from, to);
    endMoveRows();
}

// The edits run through the model's own methods, so observers and row notifications stay matched
// to the list. A row whose id stays keeps its present record, even if the new list carries a
// different object under that id.
void MessageListModel::setMessages(const QList<std::shared_ptr<ChatMessage>> &messages)
{
    // Records report their own changes, so a kept row needs no update.
    applyRowDiff(m_messages, messages, [](const std::shared_ptr<ChatMessage> &record) { return record->id(); },
                 RowEdits<std::shared_ptr<ChatMessage>>{
                     .remove = [this](int row) { removeAt(row); },
                     .insert = [this](int row, const std::shared_ptr<ChatMessage> &record) { insert(row, record); },
                     .move = [this](int from, int to) { move(from, to); },
                     .update = {},
                 });
}

void MessageListModel::messageChanged(const ChatMessage &record, ChatMessage::ChangeSignal signal)
{
    const QList<Followed> &followed = followedSignals();
    const auto entry = std::find_if(followed.cbegin(), followed.cend(),
                                    [signal](const Followed &candidate) { return candidate.signal == signal; });
    // A signal without an entry touches no role, so the views are told nothing.
    if (entry == followed.cend())
        return;
    // The loop goes on after a match because the same record may stand in more than one row.
    for (int row = 0; row < m_messages.size(); ++row) {
        if (m_messages.at(row).get() == &record) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, entry->roles);
        }
    }
}
