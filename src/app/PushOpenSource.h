#pragma once

#include <QString>

#include <optional>

class UserDefaults;

// Whether the application was last brought up by a tap on a notification, kept in the user defaults
// from the tap to the next "app_opened", which reads and clears it.
class PushOpenSource
{
public:
    static inline const QString pendingOpenViaPushKey = QStringLiteral("kestrel9.analytics.pendingOpenViaPush");
    static inline const QString pendingOpenPushIdKey = QStringLiteral("kestrel9.analytics.pendingOpenPushId");

    struct OpenSource {
        QString source; // "push" or "direct"
        std::optional<QString> pushId;
        bool operator==(const OpenSource &other) const = default;
    };

    // `defaults` null means the standard defaults of the moment (they follow a test's home).
    explicit PushOpenSource(UserDefaults *defaults = nullptr);

    // A tap: the next open counts as through a push; a tap without a push id clears an older one.
    void markOpenedViaPush(const std::optional<QString> &pushId);
    // ("push", its id) after a tap, ("direct", none) otherwise; clears both keys whatever it finds.
    OpenSource consumeOpenSource();

private:
    UserDefaults &defaults() const;

    UserDefaults *m_defaults = nullptr;
};
