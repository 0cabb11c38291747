/*
 * Turns the body of an update answer into a MacUpdateResponse and maps its action between text and
 * enum.
 */
#include "updates/MacUpdateResponse.h"

#include "protocol/StrictJson.h"

std::optional<MacUpdateResponse> MacUpdateResponse::decode(const QByteArray &body)
{
    const std::optional<QJsonObject> object = StrictJson::answerWithAction(body);
    if (!object)
        return std::nullopt;
    // The action is kept as sent, even when unknown; wireAction() is where an unknown word becomes
    // none.
    MacUpdateResponse response{object->value(QStringLiteral("action")).toString(), {}, {}, {}};
    if (!StrictJson::readOptionalText(*object, QStringLiteral("version"), response.version)
        || !StrictJson::readOptionalText(*object, QStringLiteral("dmg_url"), response.dmgURL)
        || !StrictJson::readOptionalText(*object, QStringLiteral("sha256"), response.sha256))
        return std::nullopt;
    return response;
}

std::optional<MacUpdateResponse::WireAction> MacUpdateResponse::wireAction() const
{
    // Compares with wireWord(), so each word is spelled in one place. A new action must be added
    // to this list by hand as well as to the switch.
    for (const WireAction known : {WireAction::Ok, WireAction::Upgrade, WireAction::ForceUpgrade})
        if (action == wireWord(known))
            return known;
    return std::nullopt;
}

QString MacUpdateResponse::wireWord(WireAction action)
{
    switch (action) {
    case WireAction::Ok:
        return QStringLiteral("ok");
    case WireAction::Upgrade:
        return QStringLiteral("upgrade");
    case WireAction::ForceUpgrade:
        return QStringLiteral("force_upgrade");
    }
    Q_UNREACHABLE();
    return {};
}
