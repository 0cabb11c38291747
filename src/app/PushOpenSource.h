#pragma once

#include <QString>

#include <optional>

class UserDefaults;

// How the application was last brought to the front: "push" when the user tapped a notification
// since the last activation (with that notification's push id, when it had one), else "direct".
// The push handling marks a tap in the user defaults; each activation takes the mark out again.
struct PushOpenSource {
    static inline const QString pendingOpenViaPushKey = QStringLiteral("kestrel9.analytics.pendingOpenViaPush");
    static inline const QString pendingOpenPushIdKey = QStringLiteral("kestrel9.analytics.pendingOpenPushId");

    QString source;
    std::optional<QString> pushId;

    // Reads and clears the mark, whatever it holds: only a stored true counts as a tap.
    static PushOpenSource consume(UserDefaults &defaults);
};
