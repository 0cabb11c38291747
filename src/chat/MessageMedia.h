#pragma once

#include "rooms/MessageListModel.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ChatMessage;

// The image and voice-note bytes of one row of a room's message list, for the bubble of that
// row: the list's roles carry plain values only, and bytes go straight from the record to the
// image and the voice strip. Follows the record's changes and the row's moves.
class MessageMedia : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(MessageListModel *messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)
    // Null when the message has none.
    Q_PROPERTY(QByteArray imageData READ imageData NOTIFY imageDataChanged)
    Q_PROPERTY(QByteArray audioData READ audioData NOTIFY audioDataChanged)

public:
    explicit MessageMedia(QObject *parent = nullptr);
    ~MessageMedia() override;

    MessageListModel *messages() const { return m_messages; }
    void setMessages(MessageListModel *messages);
    int row() const { return m_row; }
    void setRow(int row);
    QByteArray imageData() const;
    QByteArray audioData() const;

signals:
    void messagesChanged();
    void rowChanged();
    void imageDataChanged();
    void audioDataChanged();

private:
    void resolve();

    QPointer<MessageListModel> m_messages;
    int m_row = -1;
    QPointer<ChatMessage> m_record;
};
