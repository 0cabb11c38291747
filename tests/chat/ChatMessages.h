#pragma once

#include "store/ChatMessage.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QUuid>

#include <memory>

// A message of the chat view tests, `minute` minutes after 09:00 on 1 January 2026 (UTC), with a
// msgId of its own.
inline std::shared_ptr<ChatMessage> chatMessage(const QString &text, MessageSender sender, int minute,
                                                MessageStatus status = MessageStatus::sent)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        .text = text,
        .sender = sender,
        .timestamp = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC).addSecs(60 * minute),
        .status = status,
    });
}
