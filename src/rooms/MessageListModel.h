#pragma once

#include "store/ChatMessage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The message window of one room as the views read it: one row per ChatMessage, oldest first.
// QML sees only the roles below, each a plain value; nothing optional and no record object
// crosses over. An absent text is the empty string, an absent number -1.
//
// Window changes are row insertions, removals and moves, one notification each; the model is
// never reset. Records are live and shared with every other holder of the same stored row, so a
// change made through any of them is a dataChanged of that row with the roles it touches. The
// model follows its records as their observer, not through signal connections, which would cost
// several times a row's own memory.
class MessageListModel : public QAbstractListModel, private ChatMessage::Observer
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A room's message list comes from its RoomViewModel.")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // The record's `id`, upper-case UUID text.
        MessageIdRole = Qt::UserRole + 1,
        MsgIdRole, // "" when absent
        KeyRole, // messageKey
        KindRole, // "message", "tool_call", "html_card" or "unavailable"
        SenderRole, // "user" or "agent"
        IsUserRole,
        StatusRole, // "sending", "sent", "delivered" or "failed"
        TextRole,
        TimestampRole, // date and time (UTC)
        MatrixEventIdRole, // "" when absent
        HasImageRole,
        HasAudioRole,
        AudioMimeTypeRole, // "" when absent
        AudioDurationRole, // seconds; -1 when absent
        AudioWaveformRole, // list of levels; 48 × 0.12 when the record has none
        HtmlCardHtmlRole, // "" when absent
        ToolIdRole, // "" when absent
        ToolNameRole, // "" when absent
        ToolIconRole, // "" when absent
        ToolStatusRole, // "running", "done", "failed"; "" when absent
    };
    Q_ENUM(Role)

    explicit MessageListModel(QObject *parent = nullptr);
    ~MessageListModel() override;

    // A message's key in card heights, the saved scroll anchor and the image caches: its `msgId`
    // when present (an empty one gives ""), else its `id` as upper-case UUID text.
    static QString messageKey(const ChatMessage &message);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_messages.size()); }
    const QList<std::shared_ptr<ChatMessage>> &messages() const { return m_messages; }
    const std::shared_ptr<ChatMessage> &at(int row) const { return m_messages.at(row); }
    // The first row holding `record`, -1 when none does.
    int rowOf(const ChatMessage *record) const;

    // One change of the window each, one notification each.
    void insert(int row, std::shared_ptr<ChatMessage> record);
    void removeAt(int row);
    // Moves the row at `from` so that it ends up at `to`.
    void move(int from, int to);
    // Makes the window `messages`, rows matched by the record's `id` (a kept row keeps its record).
    // Nothing is notified when it already holds the same ids in the same order; otherwise the
    // rows are brought there by single removals, moves and insertions (see applyRowDiff).
    void setMessages(const QList<std::shared_ptr<ChatMessage>> &messages);

signals:
    void countChanged();

private:
    // ChatMessage::Observer: a dataChanged with the roles the property shows, for every row
    // holding the record.
    void messageChanged(const ChatMessage &record, ChatMessage::ChangeSignal signal) override;

    QList<std::shared_ptr<ChatMessage>> m_messages;
};
