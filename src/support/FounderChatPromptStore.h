#pragma once

#include "support/FounderChatPromptRequest.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class UserDefaults;

// The one pending invitation to chat with the team and the 24-hour snooze that holds new ones back,
// both kept in the user defaults so they outlive a restart. Nothing is kept in memory: every call
// reads or writes the defaults. Main thread.
class FounderChatPromptStore
{
public:
    static inline const QString pendingPromptKey = QStringLiteral("kestrel9.FounderChatPrompt.pendingPrompt");
    static inline const QString snoozeUntilKey = QStringLiteral("kestrel9.FounderChatPrompt.snoozeUntil");
    static constexpr qint64 snoozeSeconds = 86400;

    using Clock = std::function<QDateTime()>;

    // The process's store, over the standard defaults and the wall clock.
    static FounderChatPromptStore &shared();

    // `defaults` null means the standard defaults of the moment (they follow a test's home).
    explicit FounderChatPromptStore(UserDefaults *defaults = nullptr, Clock clock = {});

    // "Remind me later": holds new prompts back until 24 hours from now.
    void snoozeFounderPrompt();
    // Ends a running snooze.
    void clearFounderPromptSnooze();
    // True while the stored snooze end is a date strictly later than now; any other value counts as off.
    bool isFounderPromptSnoozed() const;

    // Keeps `request` as the pending prompt, replacing an older one; does nothing while snoozed.
    void storePendingFounderPrompt(const FounderChatPromptRequest &request);
    // Takes the pending prompt out: at most once, whether or not it can be read (an unreadable one is
    // dropped with a warning). A snooze does not hold back a prompt stored before it.
    std::optional<FounderChatPromptRequest> consumePendingFounderPrompt();

private:
    UserDefaults &defaults() const;
    QDateTime now() const;

    UserDefaults *m_defaults = nullptr;
    Clock m_clock;
};
