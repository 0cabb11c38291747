/*
 * Turns links into launch actions and keeps the waiting one as text in the user's defaults.
 * Parsing a link and storing its action are separate steps: the caller passes what action()
 * returns to set(). From there pending() reads the text without changing it, and consume() builds
 * on pending() to remove what it recognised.
 */
#include "chat/LaunchActionStore.h"

#include "core/AppLog.h"
#include "core/LinkRedaction.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

QString pendingKeyText()
{
    return QString::fromLatin1(LaunchActionStore::pendingKey);
}

} // namespace

std::optional<LaunchAction> LaunchActionStore::action(const QUrl &url)
{
    AppLog::info(QStringLiteral("🎯 LaunchActionStore.action url=") + LinkRedaction::text(url));
    if (url.scheme().isEmpty() || url.scheme().toLower() != QLatin1String("kestrel9"))
        return std::nullopt;
    const QString host = url.host().toLower();
    // The path's parts after the leading "/": the word is the first of them, and only when the
    // path has one ("kestrel9://x/compose", "kestrel9:///record"; not "kestrel9://compose").
    QString pathWord;
    // Decoded first, so a percent-encoded letter in the word still matches.
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/'))) {
        const QStringList parts = path.mid(1).split(QLatin1Char('/'));
        // A path of "/" or "//compose" has an empty first part and gives no word; "/Compose/x"
        // gives "compose".
        if (!parts.constFirst().isEmpty())
            pathWord = parts.constFirst().toLower();
    }
    for (const auto &[word, found] : {std::pair{QLatin1String("record"), LaunchAction::StartVoiceRecording},
                                      std::pair{QLatin1String("compose"), LaunchAction::OpenComposer}}) {
        if (host == word || pathWord == word) {
            AppLog::info(QStringLiteral("🎯 LaunchActionStore.action resolved=") + LaunchActions::rawValue(found));
            return found;
        }
    }
    AppLog::info(QStringLiteral("🎯 LaunchActionStore.action resolved=nil"));
    return std::nullopt;
}

void LaunchActionStore::set(LaunchAction action)
{
    const QString raw = LaunchActions::rawValue(action);
    AppLog::info(QStringLiteral("🎯 LaunchActionStore.set action=") + raw);
    // Written before the posting, because an observer that reads the store in response must find
    // the new action there.
    UserDefaults::standard().setValue(pendingKeyText(), raw);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(didSetNotification), raw);
}

std::optional<LaunchAction> LaunchActionStore::consume()
{
    const std::optional<LaunchAction> action = pending();
    if (!action)
        return std::nullopt;
    AppLog::info(QStringLiteral("🎯 LaunchActionStore.consume action=") + LaunchActions::rawValue(*action));
    // Reached only for a recognised action, which is why unknown text survives.
    UserDefaults::standard().remove(pendingKeyText());
    return action;
}

std::optional<LaunchAction> LaunchActionStore::pending()
{
    const std::optional<QString> raw = UserDefaults::standard().string(pendingKeyText());
    // A missing key and an unknown spelling both come out as none, so callers can't tell them
    // apart.
    return raw ? LaunchActions::fromRawValue(*raw) : std::nullopt;
}
