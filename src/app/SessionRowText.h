#pragma once

#include <QString>

// What a row of the sessions sidebar shows of one session, decided from its room id, name,
// unread count and marks. No state: a group of static operations.
class SessionRowText
{
public:
    SessionRowText() = delete;

    // The name when it differs from the id. Otherwise the id without one leading "!", up to its
    // first colon (empty parts left out), so a Matrix room id shows as its local part; the id
    // unchanged when nothing remains.
    static QString title(const QString &roomId, const QString &name);
    // "" (no badge) below 1, the count up to 99, "99+" from 100 on.
    static QString badgeText(qint64 unreadCount);
    // Two-digit counts and "99+" get extra room left and right.
    static bool badgeIsWide(qint64 unreadCount);
    // The width a row keeps free for its trailing controls: the menu button and its padding, and
    // 14 plus 4 between for each of the pinned and muted marks.
    static int trailingReserve(bool pinned, bool muted);
};
