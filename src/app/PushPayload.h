#pragma once

#include "support/FounderChatPromptRequest.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Reading the user info of a push. Every key is optional and a value of another type than the one
// expected counts as absent: a payload is never rejected, whatever a sender puts in it.
namespace PushPayload {

inline const QString founderPromptType = QStringLiteral("founder_chat_prompt");
inline const QString aliveCheckType = QStringLiteral("alive_check");

// The value under `key` when it is text.
std::optional<QString> text(const QVariantMap &userInfo, const QString &key);

// A silent (background) push: "aps" is a dictionary whose "content-available" is the integer 1 (not
// the text "1", not true).
bool isSilentPush(const QVariantMap &userInfo);

// "founder_prompt" for a founder prompt, "message" for anything else.
QString pushTypeWord(const QVariantMap &userInfo);

// True for the Boolean true, a non-zero number, and "true", "1" or "yes" in any case.
bool payloadFlag(const QVariant &value);

// The room a tap opens: the first non-empty text of "room_id", "roomId", "matrix_room_id".
std::optional<QString> roomId(const QVariantMap &userInfo);

// The founder prompt a push carries, `defaultSource` when it names none; both switches always given.
FounderChatPromptRequest founderPromptRequest(const QVariantMap &userInfo, const QString &defaultSource);

// The user-info keys, sorted and joined by ",".
QString sortedKeys(const QVariantMap &userInfo);

// The "remote notification received" log line. Alert titles and bodies can carry chat text, so the
// line holds their lengths, never their content.
QString receivedLogLine(const QVariantMap &userInfo);

} // namespace PushPayload
