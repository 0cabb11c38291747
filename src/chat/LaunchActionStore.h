#pragma once

#include "chat/LaunchAction.h"

#include <QUrl>

#include <optional>

// Where a launch action waits until a chat view carries it out: its raw value under
// "kestrel9.pendingLaunchAction" in the user's defaults, so one that arrives while no chat view is
// shown (starting, connecting, onboarding) is still carried out later, also after a relaunch. At
// most one waits; a newer one replaces it. Storing one announces it with the notification
// "kestrel9.pendingLaunchActionDidSet" (object: the raw value). No state of its own. Main thread.
class LaunchActionStore
{
public:
    static constexpr const char *pendingKey = "kestrel9.pendingLaunchAction";
    static constexpr const char *didSetNotification = "kestrel9.pendingLaunchActionDidSet";

    // The action a link names, or none: only the "kestrel9" scheme (any letter case), by host or by
    // the first path part, "record" before "compose". Stores nothing.
    static std::optional<LaunchAction> action(const QUrl &url);
    // Stores `action` (replacing one still waiting) and posts the notification.
    static void set(LaunchAction action);
    // Takes the waiting action out of the store. A stored text that names no action gives none and
    // stays where it is (another build may have written it).
    static std::optional<LaunchAction> consume();
    // The waiting action without taking it; none for a text that names no action.
    static std::optional<LaunchAction> pending();

    LaunchActionStore() = delete;
};
