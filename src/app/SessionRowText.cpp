/*
 * Pure text and width rules for one sidebar row.
 */
#include "app/SessionRowText.h"

#include <QStringList>

namespace {

constexpr qint64 largestShownCount = 99;
constexpr int menuReserve = 36;
constexpr int markReserve = 18;

} // namespace

QString SessionRowText::title(const QString &roomId, const QString &name)
{
    if (name != roomId)
        return name;
    // For "!abc:example.org" the rest is "abc:example.org" and the title "abc"; for "!" alone no
    // part remains and the id itself is shown.
    const QString rest = roomId.startsWith(QLatin1Char('!')) ? roomId.mid(1) : roomId;
    const QStringList parts = rest.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? roomId : parts.constFirst();
}

QString SessionRowText::badgeText(qint64 unreadCount)
{
    if (unreadCount < 1)
        return {};
    return unreadCount > largestShownCount ? QStringLiteral("99+") : QString::number(unreadCount);
}

bool SessionRowText::badgeIsWide(qint64 unreadCount)
{
    return unreadCount >= 10;
}

int SessionRowText::trailingReserve(bool pinned, bool muted)
{
    // A row both pinned and muted reserves 36 + 18 + 18 = 72; a plain one 36.
    return menuReserve + (pinned ? markReserve : 0) + (muted ? markReserve : 0);
}
