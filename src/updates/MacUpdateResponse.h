#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The registrar's answer to the update check ("/macos-update"), as decoded: which action it asks
// for and, for an offer, what to fetch.
struct MacUpdateResponse {
    // The actions the updater acts on, with their wire words "ok", "upgrade" and "force_upgrade".
    enum class WireAction { Ok, Upgrade, ForceUpgrade };

    QString action;
    std::optional<QString> version;
    // "dmg_url": the address of the update artefact (the wire name is the registrar's).
    std::optional<QString> dmgURL;
    std::optional<QString> sha256;

    // An object with text under "action"; "version", "dmg_url" and "sha256" may be missing or null
    // (absent) but of no other type. Other keys are ignored. None for anything else.
    static std::optional<MacUpdateResponse> decode(const QByteArray &body);

    // The action, when it is one of the three words exactly (case counts).
    std::optional<WireAction> wireAction() const;
    static QString wireWord(WireAction action);
};
