/*
 * Keeps one message record matched to a model and a row number, and passes on that record's image
 * and audio changes. Setting the model, setting the row and the model's row signals all lead to
 * resolve(), the one place where m_record changes. Both pointers are guarded, so they read as null
 * once their object is destroyed.
 */
#include "chat/MessageMedia.h"

#include "rooms/MessageListModel.h"
#include "store/ChatMessage.h"

MessageMedia::MessageMedia(QObject *parent)
    : QObject(parent)
{ }

MessageMedia::~MessageMedia() = default;

void MessageMedia::setMessages(MessageListModel *messages)
{
    if (m_messages == messages)
        return;
    // Without this the old model's row changes would go on calling resolve().
    if (m_messages)
        disconnect(m_messages, nullptr, this, nullptr);
    m_messages = messages;
    if (m_messages) {
        // A row's number changes before the view tells this object the new one; the record is
        // looked up again after every change of the window.
        for (auto signal : {&MessageListModel::rowsInserted, &MessageListModel::rowsRemoved})
            connect(m_messages, signal, this, &MessageMedia::resolve);
        connect(m_messages, &MessageListModel::rowsMoved, this, &MessageMedia::resolve);
    }
    emit messagesChanged();
    resolve();
}

void MessageMedia::setRow(int row)
{
    if (m_row == row)
        return;
    m_row = row;
    emit rowChanged();
    resolve();
}

QByteArray MessageMedia::imageData() const
{
    return m_record ? m_record->imageData().value_or(QByteArray()) : QByteArray();
}

QByteArray MessageMedia::audioData() const
{
    return m_record ? m_record->audioData().value_or(QByteArray()) : QByteArray();
}

void MessageMedia::resolve()
{
    ChatMessage *record = nullptr;
    // A row of -1, or one past the end after a removal, leaves the record null and both byte
    // arrays empty.
    if (m_messages && m_row >= 0 && m_row < m_messages->count())
        record = m_messages->at(m_row).get();
    // Most moves elsewhere in the list end here, so views do not reload unchanged bytes.
    if (record == m_record)
        return;
    if (m_record)
        disconnect(m_record, nullptr, this, nullptr);
    m_record = record;
    if (m_record) {
        connect(m_record, &ChatMessage::imageDataChanged, this, &MessageMedia::imageDataChanged);
        connect(m_record, &ChatMessage::audioDataChanged, this, &MessageMedia::audioDataChanged);
    }
    // A different record may differ in both, so both are announced without comparing the bytes.
    emit imageDataChanged();
    emit audioDataChanged();
}
